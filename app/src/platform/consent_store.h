#pragma once
// Windows keeps, per application, when it last started and stopped using the microphone and the
// camera ("capability access consent store" in the current user's registry). These are the rules
// that read an answer out of those records, written against a small registry interface so they
// run on any system: the Win32 reader lives in platform/windows/, tests use fixtures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_devices.h"

namespace tovrane::platform::consent {

inline constexpr std::string_view kWindowsImplLogTarget =
    "tovrane_lib::meeting_detector::windows_impl";

inline constexpr char kMicrophoneKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr char kWebcamKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam";
inline constexpr char kNonPackagedApps[] = "NonPackagedApps";
inline constexpr char kLastUsedTimeStart[] = "LastUsedTimeStart";
inline constexpr char kLastUsedTimeStop[] = "LastUsedTimeStop";
inline constexpr std::uint32_t kRegQword = 11;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// An opened registry key (read-only). Names are UTF-8.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Subkey names in enumeration order; an entry that could not be enumerated is nullopt.
  virtual std::vector<std::optional<std::string>> subkey_names() const = 0;
  // Null when the subkey cannot be opened.
  virtual std::unique_ptr<RegistryKey> open(std::string_view name) const = 0;
  virtual std::optional<RegistryValue> value(std::string_view name) const = 0;
};

// A hive (HKEY_CURRENT_USER for the consent store) opened by path with backslashes.
class RegistryHive {
 public:
  virtual ~RegistryHive() = default;
  virtual std::unique_ptr<RegistryKey> open(std::string_view path) const = 0;
};

// The capability key for a kind: microphone → "microphone", camera → "webcam".
std::string_view capability_key(MediaDeviceType type);

// A REG_QWORD of exactly 8 bytes (little-endian), else 0.
std::uint64_t read_qword(const RegistryKey& key, std::string_view name);

// Started using the capability after it last stopped: start ≠ 0 and stop < start.
bool app_is_using_device(const RegistryKey& app, std::string_view app_name);

// Some application, unpackaged ("NonPackagedApps") or packaged (subkeys with '_'), is using the
// capability of this kind. The device id only appears in the log: the answer is the same for
// every device of one kind.
bool consent_store_device_in_use(const RegistryHive& current_user, std::string_view device_id,
                                 MediaDeviceType type);

// Names the Windows device listing gives when a device has no name of its own.
std::string first_chars(std::string_view text, std::size_t n);
inline std::string fallback_audio_device_name(std::string_view endpoint_id) {
  return "Audio Device " + first_chars(endpoint_id, 8);
}
inline std::string fallback_audio_input_name(std::string_view key_name) {
  return "Audio Input " + first_chars(key_name, 8);
}
inline std::string wasapi_microphone_id(std::string_view endpoint_id) {
  return "mmdev:" + std::string(endpoint_id);
}
inline std::string registry_microphone_id(std::string_view key_name) {
  return "mmdev:{" + std::string(key_name) + "}";
}
inline std::string camera_id(std::string_view symbolic_link) {
  return "mfdev:" + std::string(symbolic_link);
}

}  // namespace tovrane::platform::consent
