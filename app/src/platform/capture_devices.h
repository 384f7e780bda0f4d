#pragma once
// Cameras and microphones as the meeting detector sees them, and the source that lists them and
// tells whether one is in use. Each platform supplies its own source (PulseAudio/PipeWire and
// video4linux on Linux, the consent store and WASAPI/Media Foundation on Windows); the detector's
// rules only ever talk to this interface, so they run in tests against fixtures.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace tovrane {

inline constexpr std::string_view kMeetingLogTarget = "tovrane_lib::meeting_detector";

enum class MediaDeviceType : std::uint8_t { Microphone = 0, Camera = 1 };

std::string_view json_name(MediaDeviceType type);  // "microphone" / "camera"
std::string_view log_name(MediaDeviceType type);   // "Microphone" / "Camera"

struct MediaDevice {
  std::string id;  // stable between enumerations; what the exclusion lists hold
  std::string name;
  MediaDeviceType device_type = MediaDeviceType::Microphone;
  friend bool operator==(const MediaDevice&, const MediaDevice&) = default;
};

using DeviceList = std::vector<MediaDevice>;
using MeetingDevices = std::pair<DeviceList, DeviceList>;  // microphones, cameras

// {"id","name","deviceType"}
nlohmann::ordered_json media_device_json(const MediaDevice& device);
nlohmann::ordered_json device_list_json(const DeviceList& devices);
// [[microphones...], [cameras...]]
nlohmann::ordered_json meeting_devices_json(const MeetingDevices& devices);

// Lists capture devices and tells whether one is in use. Calls block; none caches.
class CaptureDeviceSource {
 public:
  virtual ~CaptureDeviceSource() = default;
  virtual runtime::Result<DeviceList> enumerate_microphones() = 0;
  virtual runtime::Result<DeviceList> enumerate_cameras() = 0;
  virtual runtime::Result<bool> device_in_use(const std::string& device_id, MediaDeviceType type) = 0;
};

// Answers of the diagnostics and permission commands.
struct LinuxMeetingDetectionDiagnostics {
  bool pw_dump_available = false;
  bool pactl_available = false;
  bool v4l2_sysfs_available = false;
  friend bool operator==(const LinuxMeetingDetectionDiagnostics&,
                         const LinuxMeetingDetectionDiagnostics&) = default;
};
struct MeetingDetectionDiagnostics {
  bool supported = false;
  std::optional<LinuxMeetingDetectionDiagnostics> linux_details;
};
struct MeetingPermissionsStatus {
  bool camera_granted = true;
  bool microphone_granted = true;
};
// {"supported", "linux": {"pwDumpAvailable","pactlAvailable","v4l2SysfsAvailable"} or null}
nlohmann::ordered_json diagnostics_json(const MeetingDetectionDiagnostics& d);
// {"cameraGranted","microphoneGranted"}
nlohmann::ordered_json permissions_json(const MeetingPermissionsStatus& p);

// This platform's device source and command answers.
std::shared_ptr<CaptureDeviceSource> platform_capture_device_source();
MeetingDetectionDiagnostics meeting_detection_diagnostics();
MeetingPermissionsStatus meeting_permissions_status();

}  // namespace tovrane
