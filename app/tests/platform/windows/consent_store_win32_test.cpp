// The consent-store rules read through the real registry functions. scripts/test-windows.sh
// writes the records below with `reg add` into a throwaway Wine prefix before this program runs.
#include <gtest/gtest.h>

#include "platform/capture_devices.h"
#include "platform/consent_store.h"
#include "platform/windows/consent_store_win32.h"

namespace tovrane::platform {
namespace {

using consent::kMicrophoneKey;
using consent::kWebcamKey;

// Written by the script: a desktop application (its key named after its path, '\' as '#')
// that started using the microphone after it last stopped, and a packaged one whose use of the
// camera has ended.
constexpr char kMeetingApp[] = "C:#Program Files#Mëeting#mëet.exe";
constexpr char kPackagedApp[] = "Vendor.Video_8wekyb3d8bbwe";

windows::Win32RegistryHive current_user() { return windows::Win32RegistryHive(HKEY_CURRENT_USER); }

TEST(Win32ConsentStore, ReadsTheRecordsWrittenByReg) {
  const auto hive = current_user();
  auto apps = hive.open(std::string(kMicrophoneKey) + "\\NonPackagedApps");
  ASSERT_TRUE(apps) << "no consent records: run through scripts/test-windows.sh, which writes them";
  const auto names = apps->subkey_names();
  ASSERT_EQ(names.size(), 2u);
  // Names come back as UTF-8 and open again by that name.
  bool seen = false;
  for (const auto& name : names) {
    ASSERT_TRUE(name.has_value());
    if (*name == kMeetingApp) seen = true;
    EXPECT_TRUE(apps->open(*name)) << *name;
  }
  EXPECT_TRUE(seen);

  auto app = apps->open(kMeetingApp);
  ASSERT_TRUE(app);
  const auto start = app->value(consent::kLastUsedTimeStart);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->type, consent::kRegQword);
  EXPECT_EQ(consent::read_qword(*app, consent::kLastUsedTimeStart), 133500000000000000ull);
  EXPECT_EQ(consent::read_qword(*app, consent::kLastUsedTimeStop), 0u);
  EXPECT_FALSE(app->value("NoSuchValue"));
  EXPECT_FALSE(apps->open("NoSuchApp"));
  EXPECT_FALSE(hive.open("Software\\Tovrane\\NoSuchKey"));
}

TEST(Win32ConsentStore, AValueOfAnotherTypeReadsAsZero) {
  const auto hive = current_user();
  auto apps = hive.open(std::string(kMicrophoneKey) + "\\NonPackagedApps");
  ASSERT_TRUE(apps);
  auto app = apps->open("C:#Tools#recorder.exe");
  ASSERT_TRUE(app);
  // LastUsedTimeStart was written as REG_SZ: not a time, so the app does not count as using it.
  const auto start = app->value(consent::kLastUsedTimeStart);
  ASSERT_TRUE(start);
  EXPECT_NE(start->type, consent::kRegQword);
  EXPECT_EQ(consent::read_qword(*app, consent::kLastUsedTimeStart), 0u);
  EXPECT_FALSE(consent::app_is_using_device(*app, "recorder"));
}

TEST(Win32ConsentStore, DeviceInUseFollowsTheRecords) {
  // The microphone: the desktop application above is using it.
  EXPECT_TRUE(consent::consent_store_device_in_use(current_user(), "mmdev:{x}", MediaDeviceType::Microphone));
  // The camera: the packaged application stopped after it started.
  auto webcam = current_user().open(kWebcamKey);
  ASSERT_TRUE(webcam);
  auto packaged = webcam->open(kPackagedApp);
  ASSERT_TRUE(packaged);
  EXPECT_GT(consent::read_qword(*packaged, consent::kLastUsedTimeStop),
            consent::read_qword(*packaged, consent::kLastUsedTimeStart));
  EXPECT_FALSE(consent::consent_store_device_in_use(current_user(), "mfdev:y", MediaDeviceType::Camera));
}

TEST(Win32CaptureDevices, TheSourceAnswersThroughTheSameRecords) {
  auto source = platform_capture_device_source();
  const auto mic = source->device_in_use("mmdev:{x}", MediaDeviceType::Microphone);
  ASSERT_TRUE(mic.ok()) << mic.error();
  EXPECT_TRUE(mic.value());
  const auto camera = source->device_in_use("mfdev:y", MediaDeviceType::Camera);
  ASSERT_TRUE(camera.ok()) << camera.error();
  EXPECT_FALSE(camera.value());
  // Listing never fails outright: a machine without devices (like Wine's) lists none.
  const auto mics = source->enumerate_microphones();
  ASSERT_TRUE(mics.ok()) << mics.error();
  for (const auto& d : mics.value()) EXPECT_EQ(d.id.rfind("mmdev:", 0), 0u) << d.id;
  const auto cameras = source->enumerate_cameras();
  ASSERT_TRUE(cameras.ok()) << cameras.error();
  for (const auto& d : cameras.value()) EXPECT_EQ(d.id.rfind("mfdev:", 0), 0u) << d.id;
  EXPECT_TRUE(meeting_detection_diagnostics().supported);
}

TEST(Win32Text, WidenAndNarrowRoundTrip) {
  for (const std::string s : {"", "plain", "Mëeting", "日本語", "emoji \xF0\x9F\x98\x80"}) {
    EXPECT_EQ(windows::narrow(windows::widen(s)), s);
  }
  EXPECT_EQ(windows::widen("\xC3\xA9"), std::wstring(L"\u00e9"));
}

}  // namespace
}  // namespace tovrane::platform
