/*
 * Drives a meeting detector by hand and checks which devices it asks about, when it lists them
 * again and which events it sends. A fake device source and a fake clock are shared with the
 * detector through shared pointers, so a test can change devices, use or time between polls. State
 * moves on when a test calls poll_meeting_state(); the test then reads the flag, the drained
 * events and the ids and listing counts the source recorded. The last two tests need no detector:
 * they pin the JSON text of the records and the order and failure handling of a direct listing.
 */
#include <gtest/gtest.h>

#include <map>

#include "logging/logging_testing.h"
#include "timer/meeting_detector.h"
#include "runtime/testing_clocks.h"

namespace tovrane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMeetingDetectorTarget = "tovrane_lib::meeting_detector";

// Devices and their use as the test sets them; records what was asked.
class FakeCaptureSource final : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    // Counted before the error is returned, so a failed listing counts as a listing too.
    ++mic_listings;
    if (mic_list_error) return runtime::failure(*mic_list_error);
    return mics;
  }
  runtime::Result<DeviceList> enumerate_cameras() override {
    ++camera_listings;
    return cameras;
  }
  // The id is recorded before the failure check, so tested also holds devices whose test fails. A
  // failure wins over in_use. The device type is ignored, so microphone and camera ids must differ
  // within a test, hence m1 and c1.
  runtime::Result<bool> device_in_use(const std::string& id, MediaDeviceType) override {
    tested.push_back(id);
    if (failing.count(id)) return runtime::failure("device vanished");
    return in_use.count(id) != 0;
  }

  DeviceList mics;
  DeviceList cameras;
  std::set<std::string> in_use;
  std::set<std::string> failing;
  // When set, the microphone listing fails with this text even if mics is filled. The camera
  // listing has no such switch.
  std::optional<std::string> mic_list_error;
  std::vector<std::string> tested;
  int mic_listings = 0;
  int camera_listings = 0;
};

MediaDevice mic(const std::string& id) { return {id, "Mic " + id, MediaDeviceType::Microphone}; }
MediaDevice cam(const std::string& id) { return {id, "Cam " + id, MediaDeviceType::Camera}; }

// The fields are excluded microphones, excluded cameras and the enabled flag, in that order.
MeetingDetectorConfig enabled(std::set<std::string> ex_mics = {}, std::set<std::string> ex_cams = {}) {
  return MeetingDetectorConfig{std::move(ex_mics), std::move(ex_cams), true};
}

// Members are initialised in declaration order: the detector takes the source and clock, and the
// receiver subscribes to the detector. Reordering the fields would use members before they are
// built. Subscribing here, ahead of the first poll, means that poll's events are received as well.
struct DetectorHarness {
  explicit DetectorHarness(MeetingDetectorConfig config = enabled())
      : source(std::make_shared<FakeCaptureSource>()),
        clock(std::make_shared<runtime::testing::FakeMonotonicClock>()),
        detector(config, source, clock),
        events(detector.subscribe()) {}
  std::vector<MeetingEvent> drain() {
    std::vector<MeetingEvent> out;
    // Empties the receiver until it has nothing to give, so a call returns just the events sent
    // since the previous drain.
    for (auto r = events.try_recv(); r.has_value(); r = events.try_recv()) out.push_back(r.value());
    return out;
  }
  std::shared_ptr<FakeCaptureSource> source;
  std::shared_ptr<runtime::testing::FakeMonotonicClock> clock;
  MeetingDetector detector;
  runtime::BroadcastReceiver<MeetingEvent> events;
};

TEST(MeetingDetector, EntersAndExitsOncePerChange) {
  DetectorHarness h;
  h.source->mics = {mic("m1")};
  h.detector.poll_meeting_state();
  EXPECT_FALSE(h.detector.is_in_meeting());
  EXPECT_TRUE(h.drain().empty());

  h.source->in_use = {"m1"};
  log::testing::CaptureSink logs;
  h.detector.poll_meeting_state();
  EXPECT_TRUE(h.detector.is_in_meeting());
  EXPECT_EQ(h.drain(), std::vector<MeetingEvent>{MeetingEvent::Entered});
  EXPECT_TRUE(logs.contains(log::Level::Info, kMeetingDetectorTarget, "Meeting state changed"));
  // The record from the entering poll must go, or the check below would find it and fail although
  // the second poll logged nothing.
  logs.clear();
  h.detector.poll_meeting_state();
  EXPECT_TRUE(h.drain().empty()) << "no change, no event";
  EXPECT_FALSE(logs.contains(log::Level::Info, kMeetingDetectorTarget, "Meeting state changed"));

  h.source->in_use.clear();
  h.detector.poll_meeting_state();
  EXPECT_FALSE(h.detector.is_in_meeting());
  EXPECT_EQ(h.drain(), std::vector<MeetingEvent>{MeetingEvent::Exited});
}

// One busy microphone settles the answer: m1 is tested, while m2, though busy too, and camera c1
// are not asked.
TEST(MeetingDetector, FirstMicrophoneInUseEndsTheStep) {
  DetectorHarness h;
  h.source->mics = {mic("m1"), mic("m2")};
  h.source->cameras = {cam("c1")};
  h.source->in_use = {"m1", "m2"};
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.source->tested, std::vector<std::string>{"m1"});
}

TEST(MeetingDetector, ExclusionsAndFailuresPassToTheNextDevice) {
  struct Case {
    const char* name;
    std::set<std::string> excluded_mics;
    std::set<std::string> excluded_cams;
    std::set<std::string> in_use;
    std::set<std::string> failing;
    bool expected;
    // Ids in the exact order they are asked. With m1 excluded and m1 and m2 busy, m1 is passed
    // over without a test, m2 is found in use and the step ends before c1, which gives {m2}. With
    // m1 failing and m2 busy, both are asked, and the failure does not stop the poll.
    std::vector<std::string> tested;
  };
  const Case cases[] = {
      {"all microphones excluded: only cameras tested", {"m1", "m2"}, {}, {"m1"}, {}, false, {"c1"}},
      {"excluded busy microphone ignored, other counted", {"m1"}, {}, {"m1", "m2"}, {}, true, {"m2"}},
      {"camera in use", {}, {}, {"c1"}, {}, true, {"m1", "m2", "c1"}},
      {"camera excluded", {}, {"c1"}, {"c1"}, {}, false, {"m1", "m2"}},
      {"failed test counts as not in use", {}, {}, {"m2"}, {"m1"}, true, {"m1", "m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per case starts with an empty tested list and an unfilled device cache.
    DetectorHarness h(enabled(c.excluded_mics, c.excluded_cams));
    h.source->mics = {mic("m1"), mic("m2")};
    h.source->cameras = {cam("c1")};
    h.source->in_use = c.in_use;
    h.source->failing = c.failing;
    h.detector.poll_meeting_state();
    EXPECT_EQ(h.detector.is_in_meeting(), c.expected);
    EXPECT_EQ(h.source->tested, c.tested);
  }
}

TEST(MeetingDetector, NoDevicesMeansNoMeetingAndNoTests) {
  DetectorHarness h;
  h.detector.poll_meeting_state();
  EXPECT_FALSE(h.detector.is_in_meeting());
  EXPECT_TRUE(h.source->tested.empty());
}

TEST(MeetingDetector, CacheRefreshesOnFirstUseAndAfterSixtySeconds) {
  DetectorHarness h;
  h.source->mics = {mic("m1")};
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.source->mic_listings, 1);
  EXPECT_TRUE(h.detector.device_cache().refreshed_at.has_value());
  // A microphone plugged in is not seen until the cache is a minute old.
  h.source->mics = {mic("m1"), mic("m2")};
  h.source->in_use = {"m2"};
  // These polls run 10 to 50 s after the refresh. The busy m2 is missing from the cached list, so
  // it is not tested and the flag stays false.
  for (int i = 0; i < 5; ++i) {
    h.clock->advance(10s);
    h.detector.poll_meeting_state();
  }
  EXPECT_EQ(h.source->mic_listings, 1);
  EXPECT_FALSE(h.detector.is_in_meeting());
  // The limit is inclusive: at exactly 60 s the lists are fetched again, and the same poll already
  // finds m2.
  h.clock->advance(10s);  // 60 s after the refresh
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.source->mic_listings, 2);
  EXPECT_TRUE(h.detector.is_in_meeting());
}

// A microphone listing that fails does not end the refresh: the cameras are still listed and
// cached.
TEST(MeetingDetector, FailedListingLeavesThatKindEmpty) {
  DetectorHarness h;
  h.source->mic_list_error = "no sound server";
  h.source->mics = {mic("m1")};
  h.source->cameras = {cam("c1")};
  h.detector.poll_meeting_state();
  EXPECT_TRUE(h.detector.device_cache().microphones.empty());
  EXPECT_EQ(h.detector.device_cache().cameras.size(), 1u);
}

TEST(MeetingDetector, DisablingClearsTheFlagWithOneExitAndNoDeviceWork) {
  DetectorHarness h;
  h.source->mics = {mic("m1")};
  h.source->in_use = {"m1"};
  h.detector.poll_meeting_state();
  ASSERT_TRUE(h.detector.is_in_meeting());
  // Drops the Entered event so that the next drain shows just what disabling causes.
  h.drain();

  auto off = enabled();
  off.enabled = false;
  h.detector.update_meeting_config(off);
  EXPECT_FALSE(h.detector.is_in_meeting()) << "answers false at once";
  h.source->tested.clear();
  log::testing::CaptureSink logs;
  // The flag already reads false after the config update, but the Exited event is sent by the next
  // poll, not by the update itself.
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.drain(), std::vector<MeetingEvent>{MeetingEvent::Exited});
  EXPECT_TRUE(logs.contains(log::Level::Debug, kMeetingDetectorTarget,
                            "Meeting detection disabled, clearing in_meeting state"));
  h.detector.poll_meeting_state();
  EXPECT_TRUE(h.drain().empty());
  EXPECT_TRUE(h.source->tested.empty());
  EXPECT_EQ(h.source->mic_listings, 1) << "the cache is not touched while disabled";

  // Re-enabled long after the last refresh: the cache is refreshed before testing.
  h.clock->advance(10min);
  h.detector.update_meeting_config(enabled());
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.source->mic_listings, 2);
  EXPECT_TRUE(h.detector.is_in_meeting());
}

TEST(MeetingDetector, DisabledFromTheStartListsNothing) {
  // Relies on a default config being disabled, unlike the one enabled() builds.
  MeetingDetectorConfig off;
  DetectorHarness h(off);
  h.detector.poll_meeting_state();
  EXPECT_EQ(h.source->mic_listings, 0);
  EXPECT_FALSE(h.detector.device_cache().refreshed_at.has_value());
}

TEST(MeetingDetector, SendWithoutSubscriberIsHarmless) {
  auto source = std::make_shared<FakeCaptureSource>();
  source->mics = {mic("m1")};
  source->in_use = {"m1"};
  // Nothing subscribes here, so the Entered event has no receiver; the poll must still finish and
  // set the flag.
  MeetingDetector d(enabled(), source, std::make_shared<runtime::testing::FakeMonotonicClock>());
  d.poll_meeting_state();
  EXPECT_TRUE(d.is_in_meeting());
}

// The dumps are compared as text, so key order is pinned as well as names and values. The device
// pair becomes a two-element array with microphones first, and absent Linux diagnostics become
// null.
TEST(MeetingRecords, JsonForms) {
  EXPECT_EQ(media_device_json(mic("pulse:a")).dump(), R"({"id":"pulse:a","name":"Mic pulse:a","deviceType":"microphone"})");
  EXPECT_EQ(meeting_devices_json({{mic("m")}, {cam("c")}}).dump(),
            R"([[{"id":"m","name":"Mic m","deviceType":"microphone"}],[{"id":"c","name":"Cam c","deviceType":"camera"}]])");
  EXPECT_EQ(diagnostics_json({true, std::nullopt}).dump(), R"({"supported":true,"linux":null})");
  EXPECT_EQ(diagnostics_json({false, LinuxMeetingDetectionDiagnostics{true, false, true}}).dump(),
            R"({"supported":false,"linux":{"pwDumpAvailable":true,"pactlAvailable":false,"v4l2SysfsAvailable":true}})");
  EXPECT_EQ(permissions_json({}).dump(), R"({"cameraGranted":true,"microphoneGranted":true})");
}

TEST(MeetingRecords, ListingReturnsMicrophonesThenCamerasOrTheFirstFailure) {
  FakeCaptureSource s;
  s.mics = {mic("m")};
  s.cameras = {cam("c")};
  auto both = list_meeting_devices(s);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->first, DeviceList{mic("m")});
  EXPECT_EQ(both->second, DeviceList{cam("c")});
  s.mic_list_error = "boom";
  auto failed = list_meeting_devices(s);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "boom");
  // The one camera listing comes from the first call. After the microphone failure the second call
  // returns without asking for cameras, whereas a detector poll goes on to them.
  EXPECT_EQ(s.camera_listings, 1);
}

}  // namespace
}  // namespace tovrane
