/*
 * Serves a page's file-system requests, keeping them within a fixed set of root folders. The roots
 * are made canonical once, at construction, and each request's path is resolved the same way and
 * compared with them before the disk operation runs on the resolved path. Two entry points share
 * this route: one gives a JSON value, the other JSON text. They call each other, split by
 * operation: byte reads are produced as text and parsed back for the value form, everything else
 * is produced as a value and dumped for the text form.
 */
#include "shell/fs_scope.h"

#include "files/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <iterator>

namespace tovrane::shell {

namespace fs = std::filesystem;

namespace {
// Compares whole path components, not characters: with root /data/app, /data/app/x is inside,
// while /data/apple fails at the third component. The root itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The path is already resolved, so a link at it now was put there after the check and is not
// followed. A FIFO, a device or a huge file is refused rather than read, and the page is told
// which.
Result<std::string> read_all(const fs::path& path, std::size_t max_bytes = files::kMaxReadBytes) {
  files::ReadResult read = files::read_file(path, files::Links::Refuse, max_bytes);
  if (!read) {
    const files::ReadError& error = read.error();
    // EFBIG gets its own wording so that the page learns the limit that applied to this call,
    // which differs between text and byte reads.
    const std::string reason =
        error.code == EFBIG ? fmt::format("larger than the {} bytes a page may read", max_bytes) : error.text;
    return Result<std::string>::failure("cannot read " + path.string() + ": " + reason);
  }
  return std::move(read.value());
}

// The bytes as a JSON list of numbers, written straight out: a list value per byte would cost
// tens of bytes of memory each.
std::string byte_list_text(std::string_view bytes) {
  std::string out;
  // Room for the worst case: three digits and a comma per byte, plus the brackets. Bytes 0x41 0xFF
  // become [65,255], 8 characters of the 10 reserved.
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    // Going through unsigned char keeps bytes from 0x80 up in 128..255; where char is signed, 0xFF
    // would otherwise print as 4294967295.
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out += ']';
  return out;
}
}  // namespace

FsScope::FsScope(std::vector<fs::path> roots) {
  for (auto& r : roots) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(r, ec);
    // A root that cannot be resolved is still kept, with only its "." and ".." parts folded away
    // textually.
    roots_.push_back(ec ? r.lexically_normal() : canonical);
  }
}

Result<fs::path> FsScope::resolve(const std::string& path) const {
  // System calls stop at a NUL, so a path containing one would be opened as something shorter than
  // what was checked.
  if (path.empty() || path.find('\0') != std::string::npos) return Result<fs::path>::failure("a path is required");
  fs::path p(path);
  if (!p.is_absolute()) return Result<fs::path>::failure("forbidden path: " + path + " (not absolute)");
  std::error_code ec;
  // The weak form accepts a tail that does not exist, so "exists" can answer false for a missing
  // file inside a root instead of failing.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return Result<fs::path>::failure("forbidden path: " + path);
  for (const auto& root : roots_) {
    if (inside(resolved, root)) return resolved;
  }
  return Result<fs::path>::failure("forbidden path: " + path);
}

Result<nlohmann::json> FsScope::handle(const std::string& operation, const nlohmann::json& args) const {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return Result<nlohmann::json>::failure("a path is required");
  }
  auto resolved = resolve(args["path"].get<std::string>());
  if (!resolved) return Result<nlohmann::json>::failure(resolved.error());
  const fs::path& path = resolved.value();
  std::error_code ec;
  if (operation == "exists") return nlohmann::json(fs::exists(path, ec));
  if (operation == "read_dir") {
    nlohmann::json entries = nlohmann::json::array();
    // On an error the iterator becomes the end iterator, so the loop stops either way and ec
    // afterwards tells a failure from a finished listing.
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Kept apart from ec so that one entry whose type cannot be read, such as a dangling link,
      // reports false and does not end the listing. The first two type queries follow links: a
      // link to a folder is both isDirectory and isSymlink.
      std::error_code e2;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(e2)},
                         {"isFile", it->is_regular_file(e2)},
                         {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) return Result<nlohmann::json>::failure("cannot read " + path.string() + ": " + ec.message());
    return entries;
  }
  if (operation == "read_file") {
    // No endless recursion: answer_text serves "read_file" itself and comes back here only for
    // other operations.
    auto text = answer_text(operation, args);
    if (!text) return Result<nlohmann::json>::failure(text.error());
    return nlohmann::json::parse(text.value());
  }
  if (operation == "read_text_file") {
    auto data = read_all(path);
    if (!data) return Result<nlohmann::json>::failure(data.error());
    return nlohmann::json(data.value());
  }
  if (operation == "read_text_file_lines") {
    auto data = read_all(path);
    if (!data) return Result<nlohmann::json>::failure(data.error());
    nlohmann::json lines = nlohmann::json::array();
    const std::string& text = data.value();
    std::size_t start = 0;
    // A final newline adds no empty line, while blank lines in between are kept: "a\r\n\nb\n"
    // gives "a", "", "b". An empty file gives an empty list.
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
  return Result<nlohmann::json>::failure("fs." + operation + " is not supported");
}

Result<std::string> FsScope::answer_text(const std::string& operation, const nlohmann::json& args) const {
  if (operation != "read_file") {
    auto value = handle(operation, args);
    if (!value) return Result<std::string>::failure(value.error());
    // File names and text need not be valid UTF-8; the replace handler substitutes U+FFFD where
    // dump would otherwise throw.
    return value.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return Result<std::string>::failure("a path is required");
  }
  auto resolved = resolve(args["path"].get<std::string>());
  if (!resolved) return Result<std::string>::failure(resolved.error());
  auto data = read_all(resolved.value(), kMaxByteRead);
  if (!data) return Result<std::string>::failure(data.error());
  return byte_list_text(data.value());
}

}  // namespace tovrane::shell
