#pragma once
// Small helpers shared by crash reporting and product analytics: the build's facts (version,
// distribution channel), text trimming, hashing and the machine identifier.
#include "runtime/utf8.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::utils {

inline constexpr std::string_view kLogTarget = "tovrane_lib::utils";

// Reads an environment variable: its value when it is set and valid UTF-8, else nullopt.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_env(const char* name);

// The program's version, from the build (the project's one version), e.g. "2.4.1".
std::string_view app_version();

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
inline std::string_view trim_unicode_whitespace(std::string_view text) { return utf8::trim_white_space(text); }
inline bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

// The build's distribution channel, computed once per process at its first use: the channel
// fixed at build time, trimmed, if not empty; else TOVRANE_DISTRIBUTION_CHANNEL, trimmed, if
// set, valid UTF-8 and not empty; else "unknown".
const std::string& distribution_channel();
// The same rule, computed afresh from the given inputs.
std::string compute_distribution_channel(std::string_view build_value, const EnvReader& env);

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_encode(const void* data, std::size_t size);
inline std::string hex_encode(std::string_view bytes) { return hex_encode(bytes.data(), bytes.size()); }
// The SHA-256 digest of the bytes, hex-encoded (64 lower-case hexadecimal digits).
std::string sha256_hex(std::string_view bytes);

// Where the machine identifier comes from; tests point these elsewhere.
struct MachineIdSources {
  std::vector<std::string> files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  // The host name, or nullopt when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
  EnvReader env;
};

// The operating system's machine identifier (the first readable, non-empty file, without its
// line end). When none can be read, logs ERROR "Failed to get machine ID, using fallback" and
// answers the SHA-256 of "<host name>-<user name>" ("unknown" and "user" standing in for what
// cannot be read), hex-encoded.
std::string machine_id();
std::string machine_id(const MachineIdSources& sources);

}  // namespace tovrane::utils
