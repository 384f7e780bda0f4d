#pragma once
// The Linux device source of the meeting detector: microphones from the sound server, cameras
// from video4linux.
#include <memory>
#include <optional>
#include <string>

#include "platform/capture_devices.h"
#include "platform/linux/capture_v4l2.h"

namespace tovrane::platform {

class LinuxCaptureDeviceSource final : public CaptureDeviceSource {
 public:
  // `pulse_server` none means the user's default server.
  explicit LinuxCaptureDeviceSource(V4l2Roots roots = {},
                                    std::optional<std::string> pulse_server = std::nullopt);

  runtime::Result<DeviceList> enumerate_microphones() override;
  runtime::Result<DeviceList> enumerate_cameras() override;
  runtime::Result<bool> device_in_use(const std::string& device_id, MediaDeviceType type) override;

 private:
  const char* server() const { return pulse_server_ ? pulse_server_->c_str() : nullptr; }
  V4l2Roots roots_;
  std::optional<std::string> pulse_server_;
};

// What is present for the diagnostics command; `path` is searched for the two tools.
LinuxMeetingDetectionDiagnostics linux_meeting_diagnostics(const char* path, const V4l2Roots& roots);

}  // namespace tovrane::platform
