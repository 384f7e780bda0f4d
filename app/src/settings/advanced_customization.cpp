/*
 * Turns the customization file into one result whose timers and texts are filled in only when the
 * whole document is accepted. The bytes pass through fixed stages: the bounded read, the UTF-8 and
 * envelope checks, the version gate, decoding into a record, and validation. Decoding judges shape
 * and JSON types, while validation judges ranges, locales and texts, so it works on an already
 * decoded record. A stage that fails ends the run with a status and empty overrides. The timer
 * helpers share one index order that ties JSON keys, struct fields and ranges together.
 */
#include "settings/advanced_customization.h"

#include "runtime/utf8.h"
#include "logging/logging.h"
#include "files/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

namespace tovrane::advanced_customization {
namespace {

using Status = AdvancedCustomizationStatus;

// Timers, texts and counts keep their defaults here, so a failed result overrides nothing. The
// result stores `code` as a view, so callers must pass text that outlives it, such as a literal.
AdvancedCustomizationResult failure(Status status, std::uint64_t bytes_read,
                                    std::string_view code = {}) {
  AdvancedCustomizationResult r;
  r.status = status;
  r.code = code.empty() ? status_name(status) : code;
  r.bytes_read = bytes_read;
  return r;
}

// ---- decoding of the version-1 record --------------------------------------------------------

bool read_u32(const nlohmann::json& v, std::uint32_t& out) {
  // The JSON parser stores non-negative integers as unsigned, so this branch takes them.
  // 4294967295 is accepted, while 4294967296 fails instead of wrapping to 0. A value such as 5.0
  // is a floating-point number and matches neither branch.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  return false;
}

// A null counts as "not overridden" and succeeds with an empty slot. On failure `out` is left as
// it was.
bool read_optional_u32(const nlohmann::json& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::uint32_t n;
  if (!read_u32(v, n)) return false;
  out = n;
  return true;
}

// The order is shared with timer_slots, kTimerRanges and the array form of the record. Index 5,
// for example, must mean the posture flash duration in all of them; a new timer needs the same
// position in each.
constexpr std::array<std::string_view, 10> kTimerKeys{
    "workDurationMinutes",          "shortBreakMinutes",
    "longBreakMinutes",             "breaksUntilLong",
    "postureReminderMinutes",       "postureFlashDurationMs",
    "preBreakWarningSeconds",       "lightBreakSnoozeDurationMinutes",
    "wellnessNudgeFrequencyMinutes", "wellnessNudgeAutoDismissSeconds"};

// The pointers lead into `t` itself, so writing through them fills the struct, and they are valid
// only while that object lives.
std::array<std::optional<std::uint32_t>*, 10> timer_slots(AdvancedTimersDto& t) {
  return {&t.work_duration_minutes,          &t.short_break_minutes,
          &t.long_break_minutes,             &t.breaks_until_long,
          &t.posture_reminder_minutes,       &t.posture_flash_duration_ms,
          &t.pre_break_warning_seconds,      &t.light_break_snooze_duration_minutes,
          &t.wellness_nudge_frequency_minutes, &t.wellness_nudge_auto_dismiss_seconds};
}

std::optional<AdvancedTimersDto> decode_timers(const nlohmann::json& v) {
  AdvancedTimersDto timers;
  auto slots = timer_slots(timers);
  if (v.is_array()) {
    // The array form has no names, so it must hold all ten entries, with null for a timer that is
    // not overridden. The object form may simply leave keys out.
    if (v.size() != kTimerKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < kTimerKeys.size(); ++i) {
      if (!read_optional_u32(v[i], *slots[i])) return std::nullopt;
    }
    return timers;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    std::size_t index = kTimerKeys.size();
    for (std::size_t i = 0; i < kTimerKeys.size(); ++i) {
      if (kTimerKeys[i] == key) index = i;
    }
    // An index equal to the table size means that no key matched. One unknown key rejects the
    // whole record, so a misspelt timer is not silently ignored.
    if (index == kTimerKeys.size()) return std::nullopt;
    if (!read_optional_u32(value, *slots[index])) return std::nullopt;
  }
  return timers;
}

// Only the types are checked here; unknown copy keys and unacceptable texts pass until
// valid_text_map sees them. An empty object gives an empty map, not a failure.
std::optional<CopyMap> decode_text_map(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  CopyMap map;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string()) return std::nullopt;
    map[key] = value.get<std::string>();
  }
  return map;
}

std::optional<std::map<std::string, CopyMap>> decode_locale_maps(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, CopyMap> maps;
  for (const auto& [key, value] : v.items()) {
    auto map = decode_text_map(value);
    if (!map) return std::nullopt;
    maps[key] = std::move(*map);
  }
  return maps;
}

// The array form needs both objects, so [{}, {}] is the smallest one accepted and a null in either
// place fails. The object form may omit either key, and {} decodes to no texts.
std::optional<AdvancedCopyDto> decode_copy(const nlohmann::json& v) {
  AdvancedCopyDto copy;
  if (v.is_array()) {
    if (v.size() != 2) return std::nullopt;
    auto defaults = decode_text_map(v[0]);
    auto locales = decode_locale_maps(v[1]);
    if (!defaults || !locales) return std::nullopt;
    copy.default_texts = std::move(*defaults);
    copy.locales = std::move(*locales);
    return copy;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    if (key == "default") {
      auto defaults = decode_text_map(value);
      if (!defaults) return std::nullopt;
      copy.default_texts = std::move(*defaults);
    } else if (key == "locales") {
      auto locales = decode_locale_maps(value);
      if (!locales) return std::nullopt;
      copy.locales = std::move(*locales);
    } else {
      return std::nullopt;
    }
  }
  return copy;
}

// The indexes follow the array form: 0 is the version, 1 the timers and 2 the texts. Null leaves
// the timers or texts absent, but a null version fails because read_u32 accepts only integers.
bool decode_member(AdvancedCustomizationV1Dto& dto, int index, const nlohmann::json& value) {
  switch (index) {
    case 0:
      return read_u32(value, dto.schema_version);
    case 1:
      if (value.is_null()) return true;
      dto.timers = decode_timers(value);
      return dto.timers.has_value();
    default:
      if (value.is_null()) return true;
      dto.copy = decode_copy(value);
      return dto.copy.has_value();
  }
}

struct Range {
  std::uint32_t min;
  std::uint32_t max;
};
// Both ends are inclusive, and the rows follow kTimerKeys. Row 3 is breaksUntilLong, which accepts
// 1 and 24 but not 0 or 25.
constexpr std::array<Range, 10> kTimerRanges{{{1, 720},
                                              {1, 120},
                                              {1, 240},
                                              {1, 24},
                                              {1, 240},
                                              {50, 10000},
                                              {1, 600},
                                              {1, 120},
                                              {5, 180},
                                              {5, 60}}};

bool valid_text_map(const CopyMap& map) {
  for (const auto& [key, text] : map) {
    if (!validate_reminder_copy_text(key, text).ok()) return false;
  }
  return true;
}

std::string int128_to_string(SchemaVersion value) {
  // Zero needs its own answer because the digit loop below would not run and would leave an empty
  // string.
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so the most negative value is safe too.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  // Digits come out lowest first and are put in front: 207 grows as "7", "07", "207".
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

}  // namespace

std::size_t AdvancedTimersDto::count() const {
  std::size_t n = 0;
  // timer_slots takes a mutable reference, hence the cast; the slots are only read here. Each
  // has_value() adds 0 or 1.
  for (auto* slot : timer_slots(const_cast<AdvancedTimersDto&>(*this))) n += slot->has_value();
  return n;
}

std::string_view status_name(AdvancedCustomizationStatus status) {
  switch (status) {
    case Status::NotFound: return "not_found";
    case Status::Loaded: return "loaded";
    case Status::InvalidEnvelope: return "invalid_envelope";
    case Status::UnsupportedVersion: return "unsupported_version";
    case Status::InvalidV1: return "invalid_v1";
    case Status::IoError: return "io_error";
    case Status::UnsafeFileType: break;
  }
  return "unsafe_file_type";
}

// Accepts any 32-bit version number, since validation compares it with 1. The array form of the
// whole record is reachable only by calling this directly, because parse_advanced_customization
// turns away documents that are not objects.
std::optional<AdvancedCustomizationV1Dto> decode_advanced_customization_v1(const nlohmann::json& value) {
  AdvancedCustomizationV1Dto dto;
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
      if (!decode_member(dto, i, value[static_cast<std::size_t>(i)])) return std::nullopt;
    }
    return dto;
  }
  if (!value.is_object()) return std::nullopt;
  bool seen_version = false;
  // The object is a map sorted by key, so members are visited in byte order of their keys.
  for (const auto& [key, member] : value.items()) {
    int index;
    if (key == "schemaVersion") {
      index = 0;
      seen_version = true;
    } else if (key == "timers") {
      index = 1;
    } else if (key == "copy") {
      index = 2;
    } else {
      return std::nullopt;
    }
    if (!decode_member(dto, index, member)) return std::nullopt;
  }
  // The version is the only required member. Without this flag a missing version would look like
  // the default 0 and decode successfully.
  if (!seen_version) return std::nullopt;
  return dto;
}

// The version is tested again because a record can reach this function without passing through the
// parser. Absent sections stay empty in the output, so a record holding only version 1 is valid.
std::optional<ValidatedCustomization> validate_advanced_customization_v1(
    const AdvancedCustomizationV1Dto& dto) {
  if (dto.schema_version != 1) return std::nullopt;
  ValidatedCustomization out;
  if (dto.timers) {
    out.timers = *dto.timers;
    auto slots = timer_slots(out.timers);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // The single dereference gives the optional and the double one its value, so absent timers
      // skip the range test. Values are not clamped: a work duration of 721 rejects the whole
      // record.
      if (*slots[i] && (**slots[i] < kTimerRanges[i].min || **slots[i] > kTimerRanges[i].max)) {
        return std::nullopt;
      }
    }
  }
  if (dto.copy) {
    if (!valid_text_map(dto.copy->default_texts)) return std::nullopt;
    for (const auto& [locale, map] : dto.copy->locales) {
      // The locale is checked even when its map is empty, so an unsupported tag is refused with or
      // without texts.
      if (!is_accepted_copy_locale(locale) || !valid_text_map(map)) return std::nullopt;
    }
    out.copy = *dto.copy;
  }
  return out;
}

AdvancedCustomizationResult parse_advanced_customization(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  // Bad UTF-8 is reported as invalid_v1 although the envelope has not been examined yet.
  if (!utf8::is_valid(bytes)) return failure(Status::InvalidV1, size);
  // The JSON library would skip a byte-order mark; the file format does not allow one.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return failure(Status::InvalidEnvelope, size);

  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return failure(Status::InvalidEnvelope, size);

  if (!document.is_object()) return failure(Status::InvalidEnvelope, size);
  auto version_it = document.find("schemaVersion");
  // is_number_integer covers signed and unsigned values, but not 1.0 or "1". An integer too large
  // for 64 bits is parsed as floating point, so it also ends as an invalid envelope.
  if (version_it == document.end() || !version_it->is_number_integer()) {
    return failure(Status::InvalidEnvelope, size);
  }
  // The stored type picks the read: 18446744073709551615 taken as signed would turn into -1.
  const SchemaVersion version = version_it->is_number_unsigned()
                                    ? static_cast<SchemaVersion>(version_it->get<std::uint64_t>())
                                    : static_cast<SchemaVersion>(version_it->get<std::int64_t>());
  // This comes before decoding so that a document with version 2 and unfamiliar keys is reported
  // as unsupported, with its version, and not as invalid_v1.
  if (version != 1) {
    AdvancedCustomizationResult r = failure(Status::UnsupportedVersion, size);
    r.schema_version = version;
    return r;
  }

  auto dto = decode_advanced_customization_v1(document);
  if (!dto) return failure(Status::InvalidV1, size);
  auto validated = validate_advanced_customization_v1(*dto);
  if (!validated) return failure(Status::InvalidV1, size);

  AdvancedCustomizationResult r;
  r.status = Status::Loaded;
  r.code = status_name(Status::Loaded);
  r.schema_version = 1;
  r.bytes_read = size;
  // The counts must be taken before the moves below empty the maps. Two default texts and three
  // for one locale give 5; a key present in two locales counts twice.
  r.timer_override_count = validated->timers.count();
  r.copy_override_count = validated->copy.default_texts.size();
  for (const auto& [locale, map] : validated->copy.locales) r.copy_override_count += map.size();
  r.timers = std::move(validated->timers);
  r.copy = std::move(validated->copy);
  return r;
}

std::shared_ptr<const AdvancedCustomizationResult> load_advanced_customization(
    const std::filesystem::path& data_dir) {
  auto done = [](AdvancedCustomizationResult r) {
    return std::make_shared<const AdvancedCustomizationResult>(std::move(r));
  };
  const std::filesystem::path path = data_dir / kFileName;

  // Only a plain file is read: a link, a directory, a FIFO or a device is refused without an
  // open that could block or lead elsewhere.
  files::ReadResult read = files::read_file(path, files::Links::Refuse, kMaxFileBytes);
  if (!read) {
    const files::ReadError& e = read.error();
    // ENOENT alone is not enough: when `found` is set, the error falls through to io_error.
    if (e.code == ENOENT && !e.found) return done(failure(Status::NotFound, 0));
    if (e.code == 0 || e.code == ELOOP || e.code == EISDIR) return done(failure(Status::UnsafeFileType, 0));
    // The byte count is the fixed value 65537, one past the limit, not the file's measured size.
    // The status stays io_error and only the code tells this case apart.
    if (e.code == EFBIG) return done(failure(Status::IoError, kMaxFileBytes + 1, "file_too_large"));
    return done(failure(Status::IoError, 0));
  }
  return done(parse_advanced_customization(read.value()));
}

std::string format_schema_version(const std::optional<SchemaVersion>& version) {
  if (!version) return "None";
  return "Some(" + int128_to_string(*version) + ")";
}

void log_advanced_customization_startup(const AdvancedCustomizationResult& result) {
  // A missing file is ordinary because the file is optional.
  const bool ordinary = result.status == Status::NotFound || result.status == Status::Loaded;
  log::event(ordinary ? log::Level::Info : log::Level::Warn, "tovrane_lib",
             "Advanced customization startup result",
             {{"status", std::string(status_name(result.status))},
              {"code", std::string(result.code)},
              {"schema_version", format_schema_version(result.schema_version)},
              {"bytes_read", result.bytes_read},
              {"timer_override_count", result.timer_override_count},
              {"copy_override_count", result.copy_override_count}});
}

}  // namespace tovrane::advanced_customization
