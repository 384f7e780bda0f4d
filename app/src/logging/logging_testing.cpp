/*
 * Keeps a copy of each log event delivered to a live sink, under the sink's mutex, and answers
 * test queries with copies, so results stay valid while other threads go on logging.
 */
#include "logging/logging_testing.h"

namespace tovrane::log::testing {

std::optional<nlohmann::ordered_json> CapturedEvent::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    // With a repeated name the first entry wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

CaptureSink::CaptureSink() { detail::register_capture(this); }
CaptureSink::~CaptureSink() { detail::unregister_capture(this); }

std::vector<CapturedEvent> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CapturedEvent> CaptureSink::events_for(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedEvent> out;
  for (const auto& e : events_) {
    if (e.target == target) out.push_back(e);
  }
  return out;
}

bool CaptureSink::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.level == level && e.target == target && e.message == message) return true;
  }
  return false;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void CaptureSink::on_record(std::function<void(const CapturedEvent&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void CaptureSink::record(CapturedEvent event) {
  // The hook is copied under the lock and called after it is released: a hook that logs comes back
  // into record on the same thread and would deadlock on the held mutex.
  std::function<void(const CapturedEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    hook = hook_;
  }
  if (hook) hook(event);
}

}  // namespace tovrane::log::testing
