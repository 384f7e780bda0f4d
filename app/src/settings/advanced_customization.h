#pragma once
// "advanced-customization.json": an optional, hand-written file read once at start-up that
// overrides up to ten timer values and the reminder texts. The program only ever reads it.
// Any problem with the file means it contributes nothing; the outcome is told by one log line.
#include "settings/advanced_customization_copy.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::advanced_customization {

inline constexpr std::string_view kFileName = "advanced-customization.json";
// Files larger than this are not read as customization files at all.
inline constexpr std::size_t kMaxFileBytes = 65'536;
inline constexpr std::size_t kReadChunkBytes = 8'192;

// Each value absent when the file does not override it.
struct AdvancedTimersDto {
  std::optional<std::uint32_t> work_duration_minutes;               // 1-720
  std::optional<std::uint32_t> short_break_minutes;                 // 1-120
  std::optional<std::uint32_t> long_break_minutes;                  // 1-240
  std::optional<std::uint32_t> breaks_until_long;                   // 1-24
  std::optional<std::uint32_t> posture_reminder_minutes;            // 1-240
  std::optional<std::uint32_t> posture_flash_duration_ms;           // 50-10000
  std::optional<std::uint32_t> pre_break_warning_seconds;           // 1-600
  std::optional<std::uint32_t> light_break_snooze_duration_minutes; // 1-120
  std::optional<std::uint32_t> wellness_nudge_frequency_minutes;    // 5-180
  std::optional<std::uint32_t> wellness_nudge_auto_dismiss_seconds; // 5-60

  // Number of values present.
  std::size_t count() const;
  friend bool operator==(const AdvancedTimersDto&, const AdvancedTimersDto&) = default;
};

struct AdvancedCustomizationV1Dto {
  std::uint32_t schema_version = 0;
  std::optional<AdvancedTimersDto> timers;
  std::optional<AdvancedCopyDto> copy;
};

enum class AdvancedCustomizationStatus : std::uint8_t {
  NotFound = 0,
  Loaded = 1,
  InvalidEnvelope = 2,
  UnsupportedVersion = 3,
  InvalidV1 = 4,
  IoError = 5,
  UnsafeFileType = 6,
};

// "not_found", "loaded", "invalid_envelope", "unsupported_version", "invalid_v1", "io_error",
// "unsafe_file_type".
std::string_view status_name(AdvancedCustomizationStatus status);

// The integer found in "schemaVersion": anything a signed or unsigned 64-bit number holds.
using SchemaVersion = __int128;

struct AdvancedCustomizationResult {
  std::optional<SchemaVersion> schema_version;
  std::string_view code = "not_found";  // the status name, or "file_too_large"
  std::uint64_t bytes_read = 0;
  std::uint64_t timer_override_count = 0;
  std::uint64_t copy_override_count = 0;
  AdvancedCustomizationStatus status = AdvancedCustomizationStatus::NotFound;
  AdvancedTimersDto timers;
  AdvancedCopyDto copy;
};

// Reads "advanced-customization.json" in the data directory once. Never fails: every problem
// becomes a status. Symbolic links, directories, FIFOs and other non-regular files are refused
// without opening them for a blocking read, and nothing past the size limit is read.
std::shared_ptr<const AdvancedCustomizationResult> load_advanced_customization(
    const std::filesystem::path& data_dir);

// The steps after the file has been read: UTF-8, the envelope, the version-1 record and its
// rules. `bytes_read` of the result is the size of `bytes`.
AdvancedCustomizationResult parse_advanced_customization(std::string_view bytes);

// Turns the parsed document into the version-1 record: unknown keys, wrong JSON types and
// numbers outside the unsigned 32-bit range fail. Objects and arrays of the members' values
// in declaration order are both accepted for each record.
std::optional<AdvancedCustomizationV1Dto> decode_advanced_customization_v1(const nlohmann::json& value);

struct ValidatedCustomization {
  AdvancedTimersDto timers;
  AdvancedCopyDto copy;
};
// Version 1, every timer in its range, every locale and text accepted; nullopt otherwise.
std::optional<ValidatedCustomization> validate_advanced_customization_v1(
    const AdvancedCustomizationV1Dto& dto);

// "Some(<integer>)" or "None", as the start-up log line writes the version.
std::string format_schema_version(const std::optional<SchemaVersion>& version);

// The one start-up line: "Advanced customization startup result" under the target
// "tovrane_lib", at info for not_found and loaded and at warning otherwise.
void log_advanced_customization_startup(const AdvancedCustomizationResult& result);

// The timer value a consumer uses: the override when present, else the user's setting.
inline std::uint32_t effective_value(const std::optional<std::uint32_t>& override_value,
                                     std::uint32_t setting) {
  return override_value.value_or(setting);
}

}  // namespace tovrane::advanced_customization
