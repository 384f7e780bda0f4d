/*
 * Defines the reader and writer interface with bodies that neither consume input nor produce
 * output. Typed reads return zero or an empty string, writer calls do nothing, and the
 * whole-document entry points report "not implemented". Only the fail functions do real work,
 * throwing ReadFailure with a composed reason.
 */
#include "json/json.h"

namespace tovrane::json {
// Placeholder bodies; replaced by the real reader and writer.
[[noreturn]] void fail(std::string reason) { throw ReadFailure{std::move(reason)}; }
[[noreturn]] void fail_missing_field(std::string_view key) { fail("missing field `" + std::string(key) + "`"); }
[[noreturn]] void fail_duplicate_field(std::string_view key) { fail("duplicate field `" + std::string(key) + "`"); }
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected) {
  fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
// The list of names is ignored, so the reason holds just the found text.
[[noreturn]] void fail_unknown_variant(std::string_view found, std::span<const std::string_view>) {
  fail("unknown variant `" + std::string(found) + "`");
}
// The source is not touched, so a zero from these reads says nothing about the input.
std::uint32_t Source::read_u32() { return 0; }
std::uint64_t Source::read_u64() { return 0; }
std::int64_t Source::read_i64() { return 0; }
float Source::read_f32() { return 0; }
double Source::read_f64() { return 0; }
std::string Source::read_string(std::string_view) { return {}; }
// The style is stored, but no write body below consults it.
Writer::Writer(Style style) : style_(style) {}
void Writer::write_null() {}
void Writer::write_bool(bool) {}
void Writer::write_u64(std::uint64_t) {}
void Writer::write_i64(std::int64_t) {}
void Writer::write_f32(float) {}
void Writer::write_f64(double) {}
void Writer::write_string(std::string_view) {}
void Writer::begin_object() {}
void Writer::key(std::string_view) {}
void Writer::end_object() {}
void Writer::begin_array() {}
void Writer::end_array() {}
void Writer::write_json(const nlohmann::json&) {}
void Writer::write_json(const nlohmann::ordered_json&) {}
std::string format_f32(float) { return {}; }
std::string format_f64(double) { return {}; }
void Rfc3339::read(Source&, std::int64_t&) {}
void Rfc3339::write(Writer&, std::int64_t) {}
// The callback is not run, so whatever it would have filled keeps its earlier contents.
std::optional<Error> read_text_with(std::string_view, FunctionRef<void(Source&)>) { return Error{"not implemented"}; }
std::optional<Error> read_value_with(const nlohmann::json&, FunctionRef<void(Source&)>) { return Error{"not implemented"}; }
Result<nlohmann::json> parse(std::string_view) { return Error{"not implemented"}; }
}  // namespace tovrane::json
