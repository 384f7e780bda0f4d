#pragma once
// Is the user in a call? Some application using a microphone or a camera counts as a meeting.
// A task polls every 10 s; the answer is a flag read through `is_in_meeting`, and every change of
// it is published once as a MeetingEvent (channel capacity 16).
//
// Devices are listed and tested through a CaptureDeviceSource (PulseAudio/PipeWire and
// video4linux on Linux, the consent store and WASAPI/Media Foundation on Windows), so the
// detector's own rules run in tests against fixtures.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/capture_devices.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace tovrane {

// Microphones, then cameras; the first failure is answered instead.
runtime::Result<MeetingDevices> list_meeting_devices(CaptureDeviceSource& source);

struct MeetingDetectorConfig {
  std::set<std::string> excluded_microphones;
  std::set<std::string> excluded_cameras;
  bool enabled = false;
  friend bool operator==(const MeetingDetectorConfig&, const MeetingDetectorConfig&) = default;
};

struct DeviceCache {
  DeviceList microphones;
  DeviceList cameras;
  std::optional<runtime::MonotonicClock::time_point> refreshed_at;
};

enum class MeetingEvent : std::uint8_t { Entered = 0, Exited = 1 };
std::string_view log_name(MeetingEvent event);

class MeetingDetector {
 public:
  static constexpr std::size_t kChannelCapacity = 16;
  static constexpr int kPollIntervalSeconds = 10;
  static constexpr std::int64_t kCacheMaxAgeSeconds = 60;

  MeetingDetector(MeetingDetectorConfig config, std::shared_ptr<CaptureDeviceSource> source,
                  std::shared_ptr<const runtime::MonotonicClock> clock = nullptr);

  // False at once while detection is off, whatever the flag holds.
  bool is_in_meeting() const;
  void update_meeting_config(const MeetingDetectorConfig& config);
  MeetingDetectorConfig config() const;
  // A receiver of every event sent from now on.
  runtime::BroadcastReceiver<MeetingEvent> subscribe() const;
  // One poll step; it blocks on the device source and reports no failure.
  void poll_meeting_state();

  DeviceCache device_cache() const;
  CaptureDeviceSource& source() { return *source_; }

 private:
  bool any_in_use(const DeviceList& devices, const std::set<std::string>& excluded,
                  MediaDeviceType type);

  std::shared_ptr<CaptureDeviceSource> source_;
  std::shared_ptr<const runtime::MonotonicClock> clock_;

  mutable std::mutex config_mu_;
  MeetingDetectorConfig config_;

  mutable std::mutex in_meeting_mu_;
  bool in_meeting_ = false;

  runtime::Broadcast<MeetingEvent> sender_{kChannelCapacity};

  mutable std::mutex cache_mu_;
  DeviceCache cache_;
};

// Builds the detector and spawns its polling task on the executor's clock. While detection is
// on, a poll step runs on the blocking pool (each device call is bounded by a time-out of its
// own, but a sound server that does not answer still holds a step for seconds), so the other
// loops go on meanwhile.
std::shared_ptr<MeetingDetector> start_meeting_detector(
    runtime::Executor& executor, MeetingDetectorConfig config,
    std::shared_ptr<CaptureDeviceSource> source = nullptr);

runtime::Task<void> run_meeting_detector(std::shared_ptr<MeetingDetector> detector, runtime::Executor& executor);

}  // namespace tovrane
