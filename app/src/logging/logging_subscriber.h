#pragma once
// The process-wide receiver of log events. init_logging installs one pipeline for the rest of
// the process; test capture sinks (logging_testing.h) sit beside it for a scope.
#include "logging/logging.h"

#include <memory>
#include <string_view>

namespace tovrane::log {

// The target under which records bridged from the shell's plain log facility reach the
// crash-report layer; their own target travels in the field "log.target".
inline constexpr std::string_view kBridgedTarget = "log";
inline constexpr std::string_view kBridgedTargetField = "log.target";

struct EventView {
  Level level;
  std::string_view target;  // the event's own target (for a bridged record, the record's target)
  std::string_view message;
  const Fields& fields;
  bool bridged = false;  // came through bridge_plain_record
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Cheap check done before anything is formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Called only for events that enabled() accepted.
  virtual void on_event(const EventView& event) = 0;
  // Waits, a bounded time, until the events it was given are written out.
  virtual void flush() {}
};

// Installs the process-wide subscriber. It is never removed: the subscriber lives until the
// process ends. Returns false (and keeps the existing one) when one is installed already.
bool try_set_global_subscriber(std::shared_ptr<Subscriber> subscriber);
bool global_subscriber_installed();

}  // namespace tovrane::log
