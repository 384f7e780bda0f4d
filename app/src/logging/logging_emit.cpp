// Dispatch of log events to the process subscriber and to test capture sinks.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "logging/logging.h"
#include "logging/logging_subscriber.h"
#include "logging/logging_testing.h"

namespace tovrane::log {
namespace {

// Makes the check and the two writes in try_set_global_subscriber one step. Readers take no lock;
// they load the atomic pointer instead.
std::mutex g_install_mutex;
std::shared_ptr<Subscriber> g_subscriber_owner;  // keeps the subscriber alive for the process
// The same object as g_subscriber_owner, for lock-free reads. The owner is not reset here once
// set, so a loaded pointer needs no reference count of its own.
std::atomic<Subscriber*> g_subscriber{nullptr};

// Recursive: a sink's hook (CaptureSink::on_record) may log in its turn.
std::recursive_mutex g_capture_mutex;
// Not owned: a sink has to be unregistered before it is destroyed, or the next event would reach a
// dead object.
std::vector<testing::CaptureSink*> g_captures;
// Follows the size of g_captures and changes only under its mutex, so that an event with no sink
// registered skips the lock.
std::atomic<int> g_capture_count{0};

void deliver_to_captures(Level level, std::string_view target, std::string_view message,
                         const Fields& fields, bool bridged) {
  if (g_capture_count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(g_capture_mutex);
  // By index: a hook may add a sink of its own meanwhile.
  for (std::size_t i = 0; i < g_captures.size(); ++i) {
    // Target and message are copied into strings, because the views may not outlive this call.
    g_captures[i]->record(testing::CapturedEvent{level, std::string(target), std::string(message), fields, bridged});
  }
}

void dispatch(Level level, std::string_view target, std::string_view message, const Fields& fields,
              bool bridged) {
  // Sinks come before the level test, so they also get events the subscriber's filter would drop.
  deliver_to_captures(level, target, message, fields, bridged);
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  if (subscriber == nullptr || !subscriber->enabled(level, target)) return;
  // Logging must never take the caller down, whatever an output does.
  try {
    subscriber->on_event(EventView{level, target, message, fields, bridged});
  } catch (...) {
  }
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  // With a sink registered, every level and target counts as enabled; otherwise a caller that asks
  // first would never send the event the sink waits for.
  if (g_capture_count.load(std::memory_order_acquire) > 0) return true;
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber != nullptr && subscriber->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  dispatch(level, target, message, fields, false);
}

void bridge_plain_record(Level level, std::string_view target, std::string_view message) {
  static const Fields kNoFields;
  dispatch(level, target, message, kNoFields, true);
}

void flush() {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  if (subscriber == nullptr) return;
  try {
    subscriber->flush();
  } catch (...) {
  }
}

// The first non-null subscriber wins for good. Null, or a later one, gives false and changes
// nothing.
bool try_set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  if (!subscriber) return false;
  std::lock_guard lock(g_install_mutex);
  if (g_subscriber_owner) return false;
  g_subscriber_owner = std::move(subscriber);
  g_subscriber.store(g_subscriber_owner.get(), std::memory_order_release);
  return true;
}

bool global_subscriber_installed() { return g_subscriber.load(std::memory_order_acquire) != nullptr; }

namespace testing::detail {
void register_capture(CaptureSink* sink) {
  std::lock_guard lock(g_capture_mutex);
  g_captures.push_back(sink);
  g_capture_count.fetch_add(1, std::memory_order_release);
}
void unregister_capture(CaptureSink* sink) {
  std::lock_guard lock(g_capture_mutex);
  auto it = std::find(g_captures.begin(), g_captures.end(), sink);
  // An unknown sink is ignored, which keeps the count in step with the list.
  if (it != g_captures.end()) {
    g_captures.erase(it);
    g_capture_count.fetch_sub(1, std::memory_order_release);
  }
}
}  // namespace testing::detail

}  // namespace tovrane::log
