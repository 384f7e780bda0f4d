/*
 * Passes breadcrumbs to one replaceable process-wide sink, called outside the lock so that it may
 * itself add breadcrumbs or replace the sink.
 */
#include "lib_breadcrumbs.h"

#include <memory>
#include <mutex>

namespace tovrane {

namespace {
std::mutex g_mutex;
std::shared_ptr<BreadcrumbSink> g_sink;
}  // namespace

void set_breadcrumb_sink(BreadcrumbSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<BreadcrumbSink>(std::move(sink)) : nullptr;
}

void add_breadcrumb(Breadcrumb breadcrumb) {
  std::shared_ptr<BreadcrumbSink> sink;
  {
    std::lock_guard lock(g_mutex);
    // This copy keeps the sink alive if another thread replaces it during the call.
    sink = g_sink;
  }
  if (sink) (*sink)(breadcrumb);
}

}  // namespace tovrane
