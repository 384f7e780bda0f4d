/*
 * Tells from the start and stop times Windows records per application whether one of them is using
 * the camera or microphone. consent_store_device_in_use opens the key for the device kind, walks
 * the unpackaged applications, then the packaged ones if none matched, and asks
 * app_is_using_device about each key. The first match ends the search. A key that cannot be opened
 * counts as no use; no error is reported.
 */
#include "platform/consent_store.h"

#include "logging/logging.h"

namespace tovrane::platform::consent {

namespace {
constexpr std::string_view T = kWindowsImplLogTarget;
}  // namespace

std::string_view capability_key(MediaDeviceType type) {
  return type == MediaDeviceType::Camera ? kWebcamKey : kMicrophoneKey;
}

std::uint64_t read_qword(const RegistryKey& key, std::string_view name) {
  const std::optional<RegistryValue> v = key.value(name);
  if (!v || v->type != kRegQword || v->data.size() != 8) return 0;
  std::uint64_t out = 0;
  // Runs from the last byte to the first, as the lowest byte is stored first: 01 02 followed by
  // six zeros gives 0x0201, or 513.
  for (int i = 7; i >= 0; --i) out = (out << 8) | v->data[static_cast<std::size_t>(i)];
  return out;
}

bool app_is_using_device(const RegistryKey& app, std::string_view app_name) {
  const std::uint64_t start = read_qword(app, kLastUsedTimeStart);
  const std::uint64_t stop = read_qword(app, kLastUsedTimeStop);
  // A missing stop time reads as 0 and so counts as still running: start 500 with stop 0 is in
  // use, start 500 with stop 500 is not.
  const bool in_use = start != 0 && stop < start;
  log::trace(T, in_use ? "App is actively using device" : "App is not actively using device",
             {{"app", app_name}, {"start", start}, {"stop", stop}});
  return in_use;
}

bool consent_store_device_in_use(const RegistryHive& current_user, std::string_view device_id,
                                 MediaDeviceType type) {
  const std::string capability(capability_key(type));
  bool found = false;

  // Desktop applications.
  if (auto apps = current_user.open(capability + "\\" + kNonPackagedApps)) {
    for (const auto& name : apps->subkey_names()) {
      if (!name) continue;
      auto app = apps->open(*name);
      if (app && app_is_using_device(*app, *name)) {
        found = true;
        break;
      }
    }
  }
  // Packaged applications: their keys carry the package family name, which contains '_'.
  if (!found) {
    if (auto root = current_user.open(capability)) {
      for (const auto& name : root->subkey_names()) {
        if (!name || *name == kNonPackagedApps) continue;
        if (name->find('_') == std::string::npos) continue;
        auto app = root->open(*name);
        if (app && app_is_using_device(*app, *name)) {
          found = true;
          break;
        }
      }
    }
  }
  if (found) {
    log::debug(T, "Device detected as in use via ConsentStore",
               {{"device_id", device_id}, {"device_type", log_name(type)}});
  }
  return found;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {  // the first byte of a character
      // Stops where character n + 1 begins, so the nth keeps its continuation bytes.
      if (count == n) break;
      ++count;
    }
  }
  return std::string(text.substr(0, i));
}

}  // namespace tovrane::platform::consent
