/*
 * Lists microphones through the sound server and cameras through video4linux, and reports what
 * this system offers for watching them. The source object holds only its settings and keeps no
 * results between calls. Both listings turn a failure into a warning and an empty list, so their
 * callers see success either way. The functions at the end provide the platform's entry points
 * with default settings.
 */
#include "platform/linux/capture_linux.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "logging/logging.h"
#include "platform/linux/capture_pulse.h"

namespace tovrane::platform {

namespace {

constexpr std::string_view T = kMeetingLogTarget;

// Tries the directories of a colon-separated list from left to right and stops at the first where
// `tool` may be executed. A null list finds nothing, and an empty entry is skipped, not taken as
// the current directory.
bool on_path(const char* path, const std::string& tool) {
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

LinuxCaptureDeviceSource::LinuxCaptureDeviceSource(V4l2Roots roots,
                                                   std::optional<std::string> pulse_server)
    : roots_(std::move(roots)), pulse_server_(std::move(pulse_server)) {}

runtime::Result<DeviceList> LinuxCaptureDeviceSource::enumerate_microphones() {
  runtime::Result<PulseSnapshot> snap = pulse_snapshot(server());
  if (!snap.ok()) {
    // No sound server means no microphone to watch; the reason is worth a line in the log.
    log::warn(T, "Failed to enumerate audio devices via the sound server", {{"error", snap.error()}});
    return DeviceList{};
  }
  DeviceList mics = pulse_microphones(snap.value());
  log::trace(T, "Enumerated audio devices via the sound server", {{"count", mics.size()}});
  return mics;
}

runtime::Result<DeviceList> LinuxCaptureDeviceSource::enumerate_cameras() {
  runtime::Result<std::vector<V4l2Camera>> cams = v4l2_cameras(roots_);
  if (!cams.ok()) {
    log::warn(T, "Failed to enumerate video devices via video4linux", {{"error", cams.error()}});
    return DeviceList{};
  }
  DeviceList devices = v4l2_devices(cams.value());
  log::trace(T, "Enumerated video devices via video4linux", {{"count", devices.size()}});
  return devices;
}

runtime::Result<bool> LinuxCaptureDeviceSource::device_in_use(const std::string& device_id,
                                                       MediaDeviceType type) {
  if (type == MediaDeviceType::Microphone) {
    runtime::Result<PulseSnapshot> snap = pulse_snapshot(server());
    // Unlike in the listings, the error is passed on, so the caller can tell "unknown" from "not
    // in use".
    if (!snap.ok()) return runtime::failure(snap.error());
    return pulse_microphone_in_use(snap.value(), device_id);
  }
  return v4l2_camera_in_use(device_id, roots_);
}

LinuxMeetingDetectionDiagnostics linux_meeting_diagnostics(const char* path, const V4l2Roots& roots) {
  LinuxMeetingDetectionDiagnostics d;
  d.pw_dump_available = on_path(path, "pw-dump");
  d.pactl_available = on_path(path, "pactl");
  std::error_code ec;
  // The overload with an error code does not throw; a missing or unreadable directory simply reads
  // as false.
  d.v4l2_sysfs_available = std::filesystem::is_directory(roots.sysfs_class, ec);
  return d;
}

}  // namespace tovrane::platform

namespace tovrane {

// With no server name set, server() gives null, which libpulse takes as the user's default server.
std::shared_ptr<CaptureDeviceSource> platform_capture_device_source() {
  return std::make_shared<platform::LinuxCaptureDeviceSource>();
}

MeetingDetectionDiagnostics meeting_detection_diagnostics() {
  MeetingDetectionDiagnostics d;
  d.linux_details = platform::linux_meeting_diagnostics(std::getenv("PATH"), platform::V4l2Roots{});
  // Detection works when either kind of device can be watched.
  d.supported = platform::pulse_snapshot(nullptr, std::chrono::milliseconds(1000)).ok() ||
                d.linux_details->v4l2_sysfs_available;
  return d;
}

MeetingPermissionsStatus meeting_permissions_status() {
  // Nothing on this desktop asks the user before an application may see who records.
  return MeetingPermissionsStatus{true, true};
}

}  // namespace tovrane
