#pragma once
// The JSON form of the settings records: the object with its keys in declared order (the file
// format of "settings.json" and the wire format of the settings commands), and the strict
// readers of that form from JSON text and from an already parsed value.
//
// Readers accept an object (keys in any order, unknown keys skipped, a repeated key refused in
// text) or an array of the members in declared order. The first fault fails the whole read
// with one serde-style message; messages from text end with the line and column.
#include "json/json.h"
#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tovrane::json {

template <>
struct EnumNames<settings::BreakMode> : settings::EnumNames<settings::BreakMode> {};
template <>
struct EnumNames<settings::LightBreakPosition> : settings::EnumNames<settings::LightBreakPosition> {};
template <>
struct EnumNames<settings::BreakDiscipline> : settings::EnumNames<settings::BreakDiscipline> {};
template <>
struct EnumNames<settings::WorkingHoursMode> : settings::EnumNames<settings::WorkingHoursMode> {};
template <>
struct EnumNames<settings::DayOfWeek> : settings::EnumNames<settings::DayOfWeek> {};
template <>
struct EnumNames<settings::GuidedBreakCategory> : settings::EnumNames<settings::GuidedBreakCategory> {};
template <>
struct EnumNames<settings::WellnessNudgeCategory>
    : settings::EnumNames<settings::WellnessNudgeCategory> {};

template <>
struct Codec<settings::TimeRange> : RecordCodec<settings::TimeRange> {
  static Record<settings::TimeRange> describe();
};
template <>
struct Codec<settings::SimpleWorkingHours> : RecordCodec<settings::SimpleWorkingHours> {
  static Record<settings::SimpleWorkingHours> describe();
};
template <>
struct Codec<settings::AdvancedWorkingHours> : RecordCodec<settings::AdvancedWorkingHours> {
  static Record<settings::AdvancedWorkingHours> describe();
};
template <>
struct Codec<settings::WorkingHoursConfig> : RecordCodec<settings::WorkingHoursConfig> {
  static Record<settings::WorkingHoursConfig> describe();
};
template <>
struct Codec<settings::AppSettings> : RecordCodec<settings::AppSettings> {
  static Record<settings::AppSettings> describe();
};
template <>
struct Codec<settings::OnboardingSettings> : RecordCodec<settings::OnboardingSettings> {
  static Record<settings::OnboardingSettings> describe();
};

}  // namespace tovrane::json

namespace tovrane::settings {

// All 55 keys in position order, no white space. Command results use it.
std::string write_settings_compact(const AppSettings& settings);
// The same object, two spaces per level, no newline after the closing brace ("settings.json").
std::string write_settings_pretty(const AppSettings& settings);

// The content of "settings.json": members in document order, a repeated key refused.
json::Result<AppSettings> parse_settings_text(std::string_view text);
// A command argument ("newSettings"): members visited in the byte order of their keys.
json::Result<AppSettings> parse_settings_value(const nlohmann::json& value);

json::Result<WorkingHoursConfig> parse_working_hours_value(const nlohmann::json& value);

// The "onboarding" argument of the onboarding command: the seventeen keys, all required.
json::Result<OnboardingSettings> parse_onboarding_settings_value(const nlohmann::json& value);

// The settings as a parsed JSON value with keys in declared order (for command results that
// are assembled as values). The float is carried as the double nearest its shortest text.
nlohmann::ordered_json settings_to_json(const AppSettings& settings);

}  // namespace tovrane::settings
