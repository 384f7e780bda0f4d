#pragma once
// File-system reading for the pages, confined to the application's own folders. A path is
// resolved (symbolic links followed) before it is checked, so neither ".." nor a link can lead
// outside.
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tovrane::shell {

class FsScope {
 public:
  explicit FsScope(std::vector<std::filesystem::path> roots);

  // The resolved path when it lies inside one of the roots (or is one), else a failure.
  Result<std::filesystem::path> resolve(const std::string& path) const;

  // The page operations: "exists", "read_dir", "read_file", "read_text_file",
  // "read_text_file_lines"; `args` carries "path". Answers a JSON value or a failure text.
  // Reads regular files only, up to files::kMaxReadBytes (bytes up to kMaxByteRead). Touches the disk: not for the UI
  // thread.
  Result<nlohmann::json> handle(const std::string& operation, const nlohmann::json& args) const;
  // The same answer as JSON text, as the page gets it. Bytes ("read_file") are written straight
  // to text, and refused past kMaxByteRead without being read.
  Result<std::string> answer_text(const std::string& operation, const nlohmann::json& args) const;

  // The most "read_file" gives a page: no page reads a file as bytes, and each byte costs about
  // four characters of answer on its way through the bridge.
  static constexpr std::size_t kMaxByteRead = 1024 * 1024;

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace tovrane::shell
