#pragma once
// Test helper for every module: records the log events emitted while it is alive, whatever
// the filter says and whether or not init_logging ever ran.
//
//   tovrane::log::testing::CaptureSink logs;
//   run_the_code();
//   EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::settings", "Settings file unreadable"));
//
// Events from any thread are recorded. Several sinks may be alive at once; each sees every
// event. The process subscriber (if init_logging installed one) still receives events too.
#include "logging/logging.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::log::testing {

struct CapturedEvent {
  Level level;
  std::string target;  // for a bridged record: the record's own target
  std::string message;
  Fields fields;
  bool bridged = false;

  // The value of a field, or nullopt when the event has no field of that name.
  std::optional<nlohmann::ordered_json> field(std::string_view name) const;
};

class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Snapshot of what was recorded so far, in arrival order.
  std::vector<CapturedEvent> events() const;
  // Only the events whose target equals `target`.
  std::vector<CapturedEvent> events_for(std::string_view target) const;
  bool contains(Level level, std::string_view target, std::string_view message) const;
  void clear();
  // Runs `hook` on each event as it is recorded, on the thread that logs it and before the
  // logging call returns: a test acts at the exact moment the code under test says something.
  // The hook may log in its turn.
  void on_record(std::function<void(const CapturedEvent&)> hook);

  // Called by the dispatcher.
  void record(CapturedEvent event);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
  std::function<void(const CapturedEvent&)> hook_;
};

namespace detail {
// Used by CaptureSink itself; the dispatcher delivers to every registered sink.
void register_capture(CaptureSink* sink);
void unregister_capture(CaptureSink* sink);
}  // namespace detail

}  // namespace tovrane::log::testing
