#pragma once
// How an address on our scheme maps onto the embedded pages. Kept free of Qt so the mapping can
// be tested with any notion of "this file exists".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell {

// The scheme and host of our own origin: pages live at tovrane://app/<route>.
inline constexpr std::string_view kScheme = "tovrane";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "tovrane://app";

struct AssetMatch {
  std::string path;           // file path inside the embedded set, without a leading '/'
  bool error_page = false;    // true when the request had no file and the error page answers
};

// Resolves a URL path ("/", "/settings", "/_app/x.js") against the embedded set. A route answers
// its prerendered page: the path itself, then path + ".html", then path + "/index.html". An
// unknown path gets the framework's error page: "404.html", else a fallback page ("200.html")
// when the build has one. A path that tries to leave the set ("." or ".." segments,
// backslashes, NUL) is never served. No match at all gives nullopt.
std::optional<AssetMatch> resolve_asset(std::string_view url_path,
                                        const std::function<bool(const std::string&)>& exists);

// The MIME type for a file name, by extension (the web engine takes a bare type here).
std::string mime_type_for(std::string_view file_name);

// Splits an in-app route ("/overlay?x=1#f", "overlay") into a full address of our origin.
// Returns nullopt for anything that is not a route of our own origin (another scheme or host).
std::optional<std::string> app_url_for(std::string_view route_or_url);

// True when the address belongs to our origin (scheme "tovrane", host "app", no port, no user).
bool is_app_origin(std::string_view url);

}  // namespace tovrane::shell
