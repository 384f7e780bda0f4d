/*
 * Decides whether a meeting is on by testing each listed microphone and camera that is not
 * excluded, and publishes an event when the answer changes. The polling task calls
 * poll_meeting_state, which refreshes the cached device lists when they are old, asks any_in_use
 * about them and compares the result with the stored flag. Configuration, cache and flag each have
 * their own mutex, and no two of them are held together, so a slow device query does not hold up a
 * reader of the flag.
 */
#include "timer/meeting_detector.h"

#include "logging/logging.h"
#include "runtime/interval.h"
#include "runtime/time_scale.h"

namespace tovrane {

namespace {
constexpr std::string_view kMeetingDetectorTarget = kMeetingLogTarget;
}  // namespace

std::string_view log_name(MeetingEvent event) {
  return event == MeetingEvent::Entered ? "Entered" : "Exited";
}

// Asks the source directly, past the detector's cache, and hands failures to the caller, whereas a
// poll treats a failed listing as an empty one.
runtime::Result<MeetingDevices> list_meeting_devices(CaptureDeviceSource& source) {
  runtime::Result<DeviceList> mics = source.enumerate_microphones();
  if (!mics.ok()) return runtime::failure(std::move(mics).error());
  runtime::Result<DeviceList> cams = source.enumerate_cameras();
  if (!cams.ok()) return runtime::failure(std::move(cams).error());
  return MeetingDevices{std::move(mics).value(), std::move(cams).value()};
}

// Without a clock the schedule's own is used, so the cache ages at the same pace as the polling
// interval.
MeetingDetector::MeetingDetector(MeetingDetectorConfig config,
                                 std::shared_ptr<CaptureDeviceSource> source,
                                 std::shared_ptr<const runtime::MonotonicClock> clock)
    : source_(std::move(source)),
      clock_(clock ? std::move(clock) : runtime::schedule_monotonic_clock()),
      config_(std::move(config)) {}

bool MeetingDetector::is_in_meeting() const {
  {
    std::lock_guard lock(config_mu_);
    // The flag can still be true from before detection was switched off, until the next poll
    // clears it; this test hides it meanwhile.
    if (!config_.enabled) return false;
  }
  std::lock_guard lock(in_meeting_mu_);
  return in_meeting_;
}

void MeetingDetector::update_meeting_config(const MeetingDetectorConfig& config) {
  {
    std::lock_guard lock(config_mu_);
    // The cache holds the lists before exclusion, so changed exclusions apply at the next poll
    // without listing the devices again.
    config_ = config;
  }
  log::debug(kMeetingDetectorTarget, "Updated meeting detector configuration",
             {{"enabled", config.enabled},
              {"excluded_microphones", config.excluded_microphones.size()},
              {"excluded_cameras", config.excluded_cameras.size()}});
}

MeetingDetectorConfig MeetingDetector::config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

runtime::BroadcastReceiver<MeetingEvent> MeetingDetector::subscribe() const {
  return sender_.subscribe();
}

DeviceCache MeetingDetector::device_cache() const {
  std::lock_guard lock(cache_mu_);
  return cache_;
}

// Stops at the first device in use; an empty list answers false. The caller holds cache_mu_,
// because the list passed in is the cache's own.
bool MeetingDetector::any_in_use(const DeviceList& devices, const std::set<std::string>& excluded,
                                 MediaDeviceType type) {
  const bool mic = type == MediaDeviceType::Microphone;
  for (const MediaDevice& device : devices) {
    if (!excluded.empty() && excluded.count(device.id) != 0) {
      log::trace(kMeetingDetectorTarget, mic ? "Microphone excluded, skipping" : "Camera excluded, skipping",
                 {{"device_id", device.id}});
      continue;
    }
    const runtime::Result<bool> in_use = source_->device_in_use(device.id, type);
    // A device that cannot be tested counts as not in use, and the remaining ones are still
    // checked.
    if (!in_use.ok()) {
      log::trace(kMeetingDetectorTarget, mic ? "Error checking microphone" : "Error checking camera",
                 {{"device_id", device.id}, {"error", in_use.error()}});
      continue;
    }
    if (in_use.value()) {
      log::debug(kMeetingDetectorTarget,
                 mic ? "Microphone is in use - meeting detected" : "Camera is in use - meeting detected",
                 {{"device_id", device.id}, {"name", device.name}});
      return true;
    }
    log::trace(kMeetingDetectorTarget, mic ? "Microphone is not in use" : "Camera is not in use",
               {{"device_id", device.id}});
  }
  return false;
}

void MeetingDetector::poll_meeting_state() {
  const MeetingDetectorConfig config = this->config();

  if (!config.enabled) {
    std::lock_guard lock(in_meeting_mu_);
    // Subscribers get Exited only if a meeting was on, so repeated polls with detection off send
    // nothing more.
    if (in_meeting_) {
      in_meeting_ = false;
      sender_.send(MeetingEvent::Exited);
      log::debug(kMeetingDetectorTarget, "Meeting detection disabled, clearing in_meeting state");
    }
    return;
  }

  bool result;
  {
    // Held through the device queries as well, so device_cache() waits for a running poll to
    // finish with the devices.
    std::lock_guard lock(cache_mu_);
    const auto now = clock_->now();
    // Age is compared in whole seconds: a list 59.9 s old counts as 59 and is kept, at 60 s it is
    // read again.
    const bool stale =
        !cache_.refreshed_at ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *cache_.refreshed_at).count() >=
            kCacheMaxAgeSeconds;
    if (stale) {
      log::trace(kMeetingDetectorTarget, "Refreshing device cache");
      runtime::Result<DeviceList> mics = source_->enumerate_microphones();
      // A failed listing empties that list instead of keeping the old one; the other kind of
      // device is still read.
      cache_.microphones = mics.ok() ? std::move(mics).value() : DeviceList{};
      runtime::Result<DeviceList> cams = source_->enumerate_cameras();
      cache_.cameras = cams.ok() ? std::move(cams).value() : DeviceList{};
      // Stamped after failures too, so the next listing waits until the cache has aged again. The
      // time is the one taken before the queries, so their duration counts towards the age.
      cache_.refreshed_at = now;
      log::debug(kMeetingDetectorTarget, "Device cache refreshed",
                 {{"microphones", cache_.microphones.size()}, {"cameras", cache_.cameras.size()}});
    }
    // Cameras are not queried once a microphone is found in use.
    result = any_in_use(cache_.microphones, config.excluded_microphones, MediaDeviceType::Microphone) ||
             any_in_use(cache_.cameras, config.excluded_cameras, MediaDeviceType::Camera);
  }

  std::lock_guard lock(in_meeting_mu_);
  if (result != in_meeting_) {
    log::info(kMeetingDetectorTarget, "Meeting state changed", {{"in_meeting", result}});
    // Sent with the lock still held: a subscriber that reacts by asking is_in_meeting waits until
    // the new value is stored and does not read the old one.
    sender_.send(result ? MeetingEvent::Entered : MeetingEvent::Exited);
  }
  in_meeting_ = result;
}

std::shared_ptr<MeetingDetector> start_meeting_detector(runtime::Executor& executor,
                                                        MeetingDetectorConfig config,
                                                        std::shared_ptr<CaptureDeviceSource> source) {
  // A null source selects the platform's, so the detector always gets the result of one of the
  // two.
  if (!source) source = platform_capture_device_source();
  auto detector = std::make_shared<MeetingDetector>(std::move(config), std::move(source));
  // On the clock: its device queries go to the blocking pool, and nothing else in a step waits.
  executor.spawn_on_clock(run_meeting_detector(detector, executor), "meeting_detector");
  return detector;
}

runtime::Task<void> run_meeting_detector(std::shared_ptr<MeetingDetector> detector, runtime::Executor& executor) {
  auto ex = co_await asio::this_coro::executor;
  runtime::Interval interval(ex, std::chrono::seconds(MeetingDetector::kPollIntervalSeconds),
                             runtime::schedule_time_scale());
  log::debug(kMeetingDetectorTarget, "Meeting detector polling task started",
             {{"poll_interval_secs", MeetingDetector::kPollIntervalSeconds}});
  for (;;) {
    co_await interval.tick();
    // Switched off, a step only clears the flag: not worth a trip to the blocking pool.
    if (!detector->config().enabled) {
      // Run directly because the disabled path makes no device call. If detection is switched on
      // just after the test, this step reads the new configuration and queries devices here.
      detector->poll_meeting_state();
      continue;
    }
    // The job holds its own reference to the detector. Awaiting it keeps this task's steps from
    // overlapping.
    auto step = [detector] { detector->poll_meeting_state(); };
    co_await executor.run_blocking(std::move(step));
  }
}

}  // namespace tovrane
