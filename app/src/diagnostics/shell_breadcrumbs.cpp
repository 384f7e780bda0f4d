/*
 * Passes breadcrumbs to one process-wide sink that can be exchanged at any time from any thread.
 */
#include "diagnostics/shell_breadcrumbs.h"

#include <memory>
#include <mutex>

namespace tovrane {

namespace {
std::mutex g_mutex;
std::shared_ptr<BreadcrumbSink> g_sink;
}  // namespace

void set_breadcrumb_sink(BreadcrumbSink sink) {
  std::lock_guard lock(g_mutex);
  // An empty function clears the sink.
  g_sink = sink ? std::make_shared<BreadcrumbSink>(std::move(sink)) : nullptr;
}

void add_breadcrumb(Breadcrumb breadcrumb) {
  std::shared_ptr<BreadcrumbSink> sink;
  {
    std::lock_guard lock(g_mutex);
    // Copying the pointer lets the sink run outside the lock, so it may itself add breadcrumbs,
    // and keeps it alive if it is replaced meanwhile.
    sink = g_sink;
  }
  if (sink) (*sink)(breadcrumb);
}

void add_window_action_breadcrumb(std::string_view label, std::string_view action, std::string_view reason) {
  add_breadcrumb({"window_action", std::string(label) + " " + std::string(action) + " (" + std::string(reason) + ")"});
}

}  // namespace tovrane
