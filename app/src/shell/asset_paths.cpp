/*
 * Maps request paths to files of the page set, names a file's content type and tells the
 * application's own addresses from foreign ones. File lookup goes through the caller's `exists`
 * test, so nothing here touches storage. A path that matches no file falls back to an error page,
 * and a route becomes a full address only when it names no other scheme or host.
 */
#include "shell/asset_paths.h"

#include "runtime/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovrane::shell {
namespace {

// Accepts only plain relative file paths inside the set.
bool safe_relative(std::string_view rel) {
  // A backslash or a NUL could be read differently by a file system than by the split on "/"
  // below.
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    // Whole segments are compared, so "a..b" passes and "a/../b" does not. Empty segments, as in
    // "a//b", pass too.
    if (seg == "." || seg == "..") return false;
    if (end == rel.size()) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<AssetMatch> resolve_asset(std::string_view url_path,
                                        const std::function<bool(const std::string&)>& exists) {
  std::string_view rel = url_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // A refused path is never handed to `exists`; it goes straight to the error pages.
  const bool safe = safe_relative(rel);
  if (safe) {
    std::string base(rel);
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::array<std::string, 3> candidates;
    if (base.empty()) {
      candidates = {"index.html", "", ""};
    } else {
      // "settings" tries settings, settings.html, then settings/index.html, and the first that
      // exists wins. "settings/" begins with settings.html.
      candidates = {base, base + ".html", base + "/index.html"};
    }
    // A directory-looking path ("/settings/") never names a file itself.
    const bool dir_like = !rel.empty() && rel.back() == '/';
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // The root path has lost its slashes by now, so it is not directory-like and its index.html
      // in the first slot is still tried.
      if (candidates[i].empty() || (i == 0 && dir_like)) continue;
      if (exists(candidates[i])) return AssetMatch{candidates[i], false};
    }
  }
  // The true flag marks the match as an error page; with neither page present there is no result.
  for (const char* error_page : {"404.html", "200.html"}) {
    if (exists(error_page)) return AssetMatch{error_page, true};
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view file_name) {
  static const std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  }};
  // The directory part is cut first, so a dot in a folder name, as in "v1.2/readme", is not taken
  // for an extension.
  auto slash = file_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the last extension counts, in lower case: "app.min.JS" is looked up as "js".
  std::string ext = ascii::lower(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

bool is_app_origin(std::string_view url) {
  std::string prefix = std::string(kOrigin);
  // Only the address is lowered, so the match relies on kOrigin being written in lower case.
  if (url.size() < prefix.size() || ascii::lower(url.substr(0, prefix.size())) != prefix) return false;
  if (url.size() == prefix.size()) return true;
  // The origin must end here. Without this check a longer host name that merely begins with it
  // would match.
  char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> app_url_for(std::string_view route_or_url) {
  if (is_app_origin(route_or_url)) return std::string(route_or_url);
  // Anything with a scheme that is not ours, or a network-path reference, is foreign.
  if (route_or_url.substr(0, 2) == "//") return std::nullopt;
  auto colon = route_or_url.find(':');
  auto first_sep = route_or_url.find_first_of("/?#");
  // A colon marks a scheme only before the first "/", "?" or "#": "mailto:x" is foreign, while
  // "settings?at=9:00" is a route.
  if (colon != std::string_view::npos && (first_sep == std::string_view::npos || colon < first_sep)) {
    return std::nullopt;
  }
  std::string out(kOrigin);
  // "settings" and "/settings" give the same address, and an empty route gives the root.
  if (route_or_url.empty() || route_or_url.front() != '/') out += '/';
  out += route_or_url;
  return out;
}

}  // namespace tovrane::shell
