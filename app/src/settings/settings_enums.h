#pragma once
// The closed sets of choices held by the settings, with their JSON names. The numeric value of
// each enumerator is its order, which is also the order names are listed in reader messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrane::settings {

enum class BreakMode : std::uint8_t { Fullscreen = 0, Light = 1 };

// Clockwise from the top-left corner, centre last.
enum class LightBreakPosition : std::uint8_t {
  TopLeft = 0,
  TopRight = 1,
  BottomRight = 2,
  BottomLeft = 3,
  Center = 4,
};

enum class BreakDiscipline : std::uint8_t { Relaxed = 0, Balanced = 1, Strict = 2 };

enum class WorkingHoursMode : std::uint8_t { Simple = 0, Advanced = 1 };

// The week starts on Monday; the number is the local weekday used by working hours.
enum class DayOfWeek : std::uint8_t {
  Monday = 0,
  Tuesday = 1,
  Wednesday = 2,
  Thursday = 3,
  Friday = 4,
  Saturday = 5,
  Sunday = 6,
};

enum class GuidedBreakCategory : std::uint8_t { Movement = 0, Breathing = 1, Vision = 2, Posture = 3 };

// Shares four names with GuidedBreakCategory but orders them differently.
enum class WellnessNudgeCategory : std::uint8_t {
  Movement = 0,
  Posture = 1,
  Vision = 2,
  Breathing = 3,
  Hydration = 4,
};

// JSON names of each enumeration, indexed by value.
template <class E>
struct EnumNames;

template <>
struct EnumNames<BreakMode> {
  static constexpr std::array<std::string_view, 2> names{"fullscreen", "light"};
};
template <>
struct EnumNames<LightBreakPosition> {
  static constexpr std::array<std::string_view, 5> names{"top-left", "top-right", "bottom-right",
                                                         "bottom-left", "center"};
};
template <>
struct EnumNames<BreakDiscipline> {
  static constexpr std::array<std::string_view, 3> names{"relaxed", "balanced", "strict"};
};
template <>
struct EnumNames<WorkingHoursMode> {
  static constexpr std::array<std::string_view, 2> names{"simple", "advanced"};
};
template <>
struct EnumNames<DayOfWeek> {
  static constexpr std::array<std::string_view, 7> names{
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
};
template <>
struct EnumNames<GuidedBreakCategory> {
  static constexpr std::array<std::string_view, 4> names{"movement", "breathing", "vision", "posture"};
};
template <>
struct EnumNames<WellnessNudgeCategory> {
  static constexpr std::array<std::string_view, 5> names{"movement", "posture", "vision", "breathing",
                                                         "hydration"};
};

template <class E>
constexpr std::string_view json_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match against the JSON names; no aliases.
template <class E>
constexpr std::optional<E> from_json_name(std::string_view text) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Names some log events use instead of the JSON names.
constexpr std::string_view log_name(WorkingHoursMode mode) {
  return mode == WorkingHoursMode::Simple ? "Simple" : "Advanced";
}
constexpr std::string_view log_name(LightBreakPosition position) {
  constexpr std::array<std::string_view, 5> names{"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                                  "Center"};
  return names[static_cast<std::size_t>(position)];
}

}  // namespace tovrane::settings
