#pragma once
// Cameras from video4linux: the devices under /sys/class/video4linux, one camera per physical
// device (a webcam often shows a capture node and a metadata node). A camera is in use while some
// process holds one of its /dev/video nodes open, as the process table's open files show.
// The roots are parameters so the rules can be tested on a fixture tree.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/capture_devices.h"

namespace tovrane::platform {

inline constexpr char kV4l2IdPrefix[] = "v4l2:";

struct V4l2Roots {
  std::filesystem::path sysfs_class = "/sys/class/video4linux";
  std::filesystem::path proc = "/proc";
  // What an open device node reads as in a process's fd table.
  std::string dev_dir = "/dev";
};

struct V4l2Camera {
  MediaDevice device;
  std::vector<std::string> nodes;  // "video0", "video1", ... in number order
};

// Every camera, ordered by its first node. No video4linux directory means no camera.
runtime::Result<std::vector<V4l2Camera>> v4l2_cameras(const V4l2Roots& roots = {});
DeviceList v4l2_devices(const std::vector<V4l2Camera>& cameras);

// Paths of the device nodes some process holds open (only processes this user may inspect).
std::set<std::string> open_video_nodes(const V4l2Roots& roots = {});

runtime::Result<bool> v4l2_camera_in_use(const std::string& device_id, const V4l2Roots& roots = {});

}  // namespace tovrane::platform
