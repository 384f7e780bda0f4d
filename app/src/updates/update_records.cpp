/*
 * Writes the update records as JSON objects for the pages and reads one record back from them.
 * ordered_json keeps insertion order, so the order of the assignments in each to_json is the key
 * order the pages get, and opt writes null where it could have left a key out. Reading checks
 * types by hand and answers a mismatch with a reason text built by invalid_type and type_name.
 * DownloadProgress turns chunk lengths into progress records for to_json.
 */
#include "updates/update_records.h"

#include <fmt/format.h>

#include <cmath>

namespace tovrane::updates {

namespace {
using oj = nlohmann::ordered_json;

oj opt(const std::optional<std::string>& v) { return v ? oj(*v) : oj(nullptr); }

std::string type_name(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  // Integers are tested before is_number, which is true for them too and would name them floating
  // point.
  if (v.is_number_integer() || v.is_number_unsigned()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(v), expected);
}

// A string or null/absent; otherwise the reader's type error.
runtime::Result<std::optional<std::string>> optional_text(const nlohmann::json* v) {
  // A null pointer stands for an absent key, so absent and null read alike.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
  return runtime::failure(invalid_type(*v, "a string"));
}
}  // namespace

oj to_json(const UpdateStatus& s) {
  oj j = oj::object();
  j["enabled"] = s.enabled;
  // A disabled updater reports no update and no version, whatever the other fields hold.
  j["available"] = s.enabled && s.available;
  j["version"] = s.enabled ? opt(s.version) : oj(nullptr);
  return j;
}

oj to_json(const UpdateCheckResponse& r) {
  oj j = oj::object();
  j["available"] = r.available;
  j["currentVersion"] = r.current_version;
  j["latestVersion"] = opt(r.latest_version);
  j["downloadUrl"] = opt(r.download_url);
  j["releaseNotes"] = opt(r.release_notes);
  j["error"] = opt(r.error);
  return j;
}

oj to_json(const UpdateInstallResult& r) {
  oj j = oj::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["needsRestart"] = r.needs_restart;
  return j;
}

UpdateInstallResult install_result(bool success, std::string message) { return {success, std::move(message), success}; }

oj to_json(const UpdateDownloadProgress& p) {
  oj j = oj::object();
  j["status"] = p.status;
  j["downloadedBytes"] = p.downloaded_bytes;
  j["totalBytes"] = p.total_bytes ? oj(*p.total_bytes) : oj(nullptr);
  j["percentage"] = p.percentage && std::isfinite(*p.percentage) ? oj(*p.percentage) : oj(nullptr);
  return j;
}

oj to_json(const UpdateReminderContext& c) {
  oj j = oj::object();
  j["blocked"] = c.blocked;
  j["reason"] = c.blocked ? opt(c.reason) : oj(nullptr);
  return j;
}

runtime::Result<UpdateInstallAnalyticsPayload> read_install_payload(const nlohmann::json& value) {
  UpdateInstallAnalyticsPayload p;
  if (value.is_object()) {
    // contains comes first because operator[] on a const object must not be given a missing key.
    // Fields are checked in the order latestVersion, source, errorMessage, and the first failure
    // is the one answered; unknown keys are ignored.
    auto latest = optional_text(value.contains("latestVersion") ? &value["latestVersion"] : nullptr);
    if (!latest) return runtime::failure(latest.error());
    auto it = value.find("source");
    if (it == value.end()) return runtime::failure(std::string("missing field `source`"));
    if (!it->is_string()) return runtime::failure(invalid_type(*it, "a string"));
    auto error = optional_text(value.contains("errorMessage") ? &value["errorMessage"] : nullptr);
    if (!error) return runtime::failure(error.error());
    p.latest_version = *latest;
    p.source = it->get<std::string>();
    p.error_message = *error;
    return p;
  }
  if (value.is_array()) {
    // The positions are latestVersion, source, errorMessage. [5] fails with "invalid type: integer
    // `5`, expected a string", while ["1.2"] passes the first check and fails with "invalid length
    // 1".
    const std::size_t n = value.size();
    // Elements are read first to last, so a bad element is reported before a shortfall.
    if (n >= 1) {
      auto latest = optional_text(&value[0]);
      if (!latest) return runtime::failure(latest.error());
      p.latest_version = *latest;
    }
    if (n >= 2) {
      if (!value[1].is_string()) return runtime::failure(invalid_type(value[1], "a string"));
      p.source = value[1].get<std::string>();
    }
    if (n >= 3) {
      auto error = optional_text(&value[2]);
      if (!error) return runtime::failure(error.error());
      p.error_message = *error;
    }
    if (n < 3)
      return runtime::failure(
          fmt::format("invalid length {}, expected struct UpdateInstallAnalyticsPayload with 3 elements", n));
    if (n > 3) return runtime::failure(fmt::format("invalid length {}, expected fewer elements in array", n));
    return p;
  }
  return runtime::failure(invalid_type(value, "struct UpdateInstallAnalyticsPayload"));
}

std::vector<UpdateDownloadProgress> DownloadProgress::on_chunk(std::uint64_t chunk_length,
                                                               std::optional<std::uint64_t> total) {
  std::vector<UpdateDownloadProgress> events;
  if (first_) {
    first_ = false;
    // The total given with the first chunk holds for the whole run; one passed later is ignored.
    total_ = total;
    events.push_back({"started", 0, total_, std::nullopt});
  }
  downloaded_ += chunk_length;
  std::optional<double> pct;
  // With a total of 200, chunks of 50 and 100 give 25 and then 75. A total of zero divides to
  // infinity or NaN, which to_json writes as null, and more bytes than the total give over 100.
  if (total_) pct = static_cast<double>(downloaded_) / static_cast<double>(*total_) * 100.0;
  events.push_back({"downloading", downloaded_, total_, pct});
  return events;
}

// Static, so it has no counters to report: the bytes are 0, the total is absent and the percentage
// is a fixed 100.
UpdateDownloadProgress DownloadProgress::installing() { return {"installing", 0, std::nullopt, 100.0}; }

}  // namespace tovrane::updates
