#pragma once
// The update feature's records as the pages receive them: compact JSON, keys in a fixed order,
// every key always present and an absent value written as null.
#include "runtime/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::updates {

struct UpdateStatus {
  bool enabled = false;
  bool available = false;
  std::optional<std::string> version;
};
nlohmann::ordered_json to_json(const UpdateStatus& s);

struct UpdateCheckResponse {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> release_notes;
  std::optional<std::string> error;
};
nlohmann::ordered_json to_json(const UpdateCheckResponse& r);

struct UpdateInstallResult {
  bool success = false;
  std::string message;
  bool needs_restart = false;
};
nlohmann::ordered_json to_json(const UpdateInstallResult& r);
// A result whose "needsRestart" follows "success".
UpdateInstallResult install_result(bool success, std::string message);

struct UpdateDownloadProgress {
  std::string status;  // "started", "downloading" or "installing"
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<double> percentage;  // a value that is not finite is written as null
};
nlohmann::ordered_json to_json(const UpdateDownloadProgress& p);

struct UpdateReminderContext {
  bool blocked = false;
  std::optional<std::string> reason;
};
nlohmann::ordered_json to_json(const UpdateReminderContext& c);

struct UpdateInstallAnalyticsPayload {
  std::optional<std::string> latest_version;
  std::string source;
  std::optional<std::string> error_message;
};
// Reads the payload from its object or three-element array form; a refusal is the reason text.
runtime::Result<UpdateInstallAnalyticsPayload> read_install_payload(const nlohmann::json& value);

// The progress arithmetic of one download run: "started" on the first chunk, one "downloading"
// per chunk, "installing" once the stream has ended.
class DownloadProgress {
 public:
  // The events a chunk produces: "started" (first chunk only) and "downloading".
  std::vector<UpdateDownloadProgress> on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> total);
  static UpdateDownloadProgress installing();
  bool started() const { return !first_; }
  std::optional<std::uint64_t> total() const { return total_; }
  std::uint64_t downloaded() const { return downloaded_; }

 private:
  bool first_ = true;
  std::optional<std::uint64_t> total_;
  std::uint64_t downloaded_ = 0;
};

}  // namespace tovrane::updates
