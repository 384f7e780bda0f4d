/*
 * Groups the video nodes in sysfs into cameras by the device behind them, and tells whether a
 * camera is in use by looking for its nodes among the open files of the processes that can be
 * read. An in-use check lists the cameras afresh, finds the id among them and only then walks the
 * process table. Nothing is kept between calls, so a camera plugged in or removed shows up at the
 * next one.
 */
#include "platform/linux/capture_v4l2.h"

#include "runtime/ascii.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace tovrane::platform {

namespace fs = std::filesystem;

namespace {

std::string read_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // On a blank or unreadable file find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // whole line is erased.
  line.erase(line.find_last_not_of(ascii::kWhiteSpace) + 1);
  return line;
}

// "video12" → 12; other names sort last.
long node_number(const std::string& node) {
  constexpr std::string_view prefix = "video";
  if (node.compare(0, prefix.size(), prefix) != 0 || node.size() == prefix.size()) return -1;
  long n = 0;
  for (std::size_t i = prefix.size(); i < node.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(node[i]))) return -1;
    n = n * 10 + (node[i] - '0');
    // Checked after each digit, so n never passes 10,000,009 and cannot overflow however long the
    // name is.
    if (n > 1'000'000) return -1;
  }
  return n;
}

// The empty check is needed because all_of holds for an empty range.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The physical device a node belongs to, as a path that stays the same between boots for the same
// port: the device link resolved, relative to the sysfs devices tree. Nodes without a device (a
// virtual camera) stand for themselves.
std::string device_key(const fs::path& node_dir, const std::string& node) {
  std::error_code ec;
  const fs::path link = node_dir / "device";
  if (!fs::is_symlink(link, ec)) return node;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return node;
  const std::string full = target.generic_string();
  const std::string marker = "/devices/";
  // With the default root, "/sys/devices/pci0000:00/usb1/1-2" becomes "pci0000:00/usb1/1-2".
  const auto at = full.rfind(marker);
  return at == std::string::npos ? full : full.substr(at + marker.size());
}

}  // namespace

runtime::Result<std::vector<V4l2Camera>> v4l2_cameras(const V4l2Roots& roots) {
  std::error_code ec;
  if (!fs::is_directory(roots.sysfs_class, ec)) return std::vector<V4l2Camera>{};

  struct Node {
    std::string name;
    long number;
    int index;
    std::string label;
  };
  // Nodes with the same device key collect here and become one camera.
  std::map<std::string, std::vector<Node>> by_device;
  fs::directory_iterator it(roots.sysfs_class, ec);
  if (ec) {
    return runtime::failure("Cannot read " + roots.sysfs_class.string() +
                                                      ": " + ec.message());
  }
  for (const fs::directory_entry& entry : it) {
    const std::string node = entry.path().filename().string();
    const long number = node_number(node);
    if (number < 0) continue;
    int index = 0;
    const std::string index_text = read_line(entry.path() / "index");
    // At most five digits reach stoi, so it cannot throw; anything else leaves the index at 0.
    if (all_digits(index_text) && index_text.size() < 6) index = std::stoi(index_text);
    by_device[device_key(entry.path(), node)].push_back(
        Node{node, number, index, read_line(entry.path() / "name")});
  }

  std::vector<V4l2Camera> cameras;
  for (auto& [key, nodes] : by_device) {
    // The lowest number must come first: the final sort reads only nodes.front().
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.number < b.number; });
    // The primary node (index 0, normally the capture node) names the camera.
    const Node& primary = *std::min_element(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
      // With video0 at index 1 and video1 at index 0, video1 gives the label though video0 stays
      // first in the list. Equal indexes fall back to the lower number.
      return a.index != b.index ? a.index < b.index : a.number < b.number;
    });
    V4l2Camera cam;
    cam.device = MediaDevice{kV4l2IdPrefix + key, primary.label.empty() ? "Camera" : primary.label,
                             MediaDeviceType::Camera};
    for (const Node& n : nodes) cam.nodes.push_back(n.name);
    cameras.push_back(std::move(cam));
  }
  // The map yields cameras in key order. Comparing numbers puts video2 before video10, which
  // comparing names would reverse.
  std::sort(cameras.begin(), cameras.end(), [](const V4l2Camera& a, const V4l2Camera& b) {
    return node_number(a.nodes.front()) < node_number(b.nodes.front());
  });
  return cameras;
}

DeviceList v4l2_devices(const std::vector<V4l2Camera>& cameras) {
  DeviceList out;
  for (const auto& c : cameras) out.push_back(c.device);
  return out;
}

std::set<std::string> open_video_nodes(const V4l2Roots& roots) {
  std::set<std::string> open;
  const std::string prefix = roots.dev_dir + "/video";
  std::error_code ec;
  fs::directory_iterator procs(roots.proc, ec);
  if (ec) return open;
  for (const fs::directory_entry& proc : procs) {
    // Only the numeric entries of the process table are processes.
    if (!all_digits(proc.path().filename().string())) continue;
    std::error_code fd_ec;
    fs::directory_iterator fds(proc.path() / "fd", fd_ec);
    if (fd_ec) continue;  // another user's process, or one that just ended
    for (const fs::directory_entry& fd : fds) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd.path(), link_ec);
      // A descriptor can be closed between listing it and reading its link.
      if (link_ec) continue;
      const std::string t = target.string();
      if (t.compare(0, prefix.size(), prefix) == 0) open.insert(t);
    }
  }
  return open;
}

runtime::Result<bool> v4l2_camera_in_use(const std::string& device_id, const V4l2Roots& roots) {
  runtime::Result<std::vector<V4l2Camera>> cameras = v4l2_cameras(roots);
  if (!cameras.ok()) return runtime::failure(cameras.error());
  const auto cam = std::find_if(cameras->begin(), cameras->end(),
                                [&](const V4l2Camera& c) { return c.device.id == device_id; });
  // A camera that is no longer listed counts as not in use, not as an error.
  if (cam == cameras->end()) return false;
  const std::set<std::string> open = open_video_nodes(roots);
  for (const std::string& node : cam->nodes) {
    // The whole path must match, so an open video10 does not mark video1 as used.
    if (open.count(roots.dev_dir + "/" + node) != 0) return true;
  }
  return false;
}

}  // namespace tovrane::platform
