/*
 * Turns device lists, diagnostics and permission answers into JSON, and device kinds into their
 * JSON and log spellings. The builders nest: meeting_devices_json calls device_list_json for each
 * half, which calls media_device_json for each device. Ordered objects keep members in the order
 * they are assigned here, so moving an assignment changes the output text.
 */
#include "platform/capture_devices.h"

namespace tovrane {

std::string_view json_name(MediaDeviceType type) {
  return type == MediaDeviceType::Camera ? "camera" : "microphone";
}

std::string_view log_name(MediaDeviceType type) {
  return type == MediaDeviceType::Camera ? "Camera" : "Microphone";
}

nlohmann::ordered_json media_device_json(const MediaDevice& device) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = device.id;
  j["name"] = device.name;
  j["deviceType"] = json_name(device.device_type);
  return j;
}

nlohmann::ordered_json device_list_json(const DeviceList& devices) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& d : devices) j.push_back(media_device_json(d));
  return j;
}

nlohmann::ordered_json meeting_devices_json(const MeetingDevices& devices) {
  // Both halves keep their place even when empty: no devices at all gives [[],[]].
  return nlohmann::ordered_json::array(
      {device_list_json(devices.first), device_list_json(devices.second)});
}

nlohmann::ordered_json diagnostics_json(const MeetingDetectionDiagnostics& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["supported"] = d.supported;
  if (d.linux_details) {
    nlohmann::ordered_json l = nlohmann::ordered_json::object();
    l["pwDumpAvailable"] = d.linux_details->pw_dump_available;
    l["pactlAvailable"] = d.linux_details->pactl_available;
    l["v4l2SysfsAvailable"] = d.linux_details->v4l2_sysfs_available;
    j["linux"] = std::move(l);
  } else {
    j["linux"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json permissions_json(const MeetingPermissionsStatus& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cameraGranted"] = p.camera_granted;
  j["microphoneGranted"] = p.microphone_granted;
  return j;
}

}  // namespace tovrane
