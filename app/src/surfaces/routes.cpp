/*
 * Splits a route into path, query and fragment, and uses that split both to move a window's page
 * and to accept or refuse a route. Navigation brings the current and the wanted path to one
 * leading slash, compares them part by part, and calls the shell only on a difference. The check
 * takes the path exactly as written, so "//settings" counts as "/settings" for navigation but is
 * refused by the check.
 */
#include "surfaces/routes.h"

#include "shell/asset_paths.h"

#include <algorithm>

namespace tovrane {

// The parts are views into the caller's text, which must outlive the result. "/settings?a#b?c"
// gives "/settings", "a" and "b?c"; "/settings?" gives a present but empty query, which is not
// equal to no query.
SplitRoute split_route(std::string_view route) {
  SplitRoute split;
  std::string_view rest = route;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    split.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    split.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  split.path = rest;
  return split;
}

namespace {

// The route part of an address of our origin ("tovrane://app/settings?x" -> "/settings?x"),
// none for any other address.
std::optional<std::string> route_of_app_address(std::string_view url) {
  const std::string_view origin = shell::kOrigin;
  if (url.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  // Without this test a longer host that merely begins with the origin's text would pass as one of
  // our addresses.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  std::string route(rest);
  // An address with no path still means the root: "" becomes "/" and "?x" becomes "/?x".
  if (route.empty() || route.front() != '/') route.insert(route.begin(), '/');
  return route;
}

// "settings", "/settings" and "//settings" all become "/settings", and an empty path becomes "/".
std::string with_leading_slash(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "/" + std::string(path);
}

}  // namespace

shell::Result<Navigation> navigate_window_to_route(shell::ShellHost& shell, std::string_view label,
                                                   std::string_view route) {
  const SplitRoute wanted = split_route(route);
  std::string target = with_leading_slash(wanted.path);
  if (wanted.query) target += "?" + std::string(*wanted.query);
  if (wanted.fragment) target += "#" + std::string(*wanted.fragment);

  if (auto current = shell.current_url(label); current.ok()) {
    if (auto current_route = route_of_app_address(current.value())) {
      const SplitRoute now = split_route(*current_route);
      if (with_leading_slash(now.path) == with_leading_slash(wanted.path) && now.query == wanted.query &&
          now.fragment == wanted.fragment) {
        return Navigation::AlreadyThere;
      }
    }
  }
  if (auto navigated = shell.navigate(label, target); !navigated) {
    return shell::Result<Navigation>::failure(navigated.error());
  }
  return Navigation::Navigated;
}

runtime::Status check_page_route(std::string_view route) {
  const SplitRoute split = split_route(route);
  const bool known_path = std::find(std::begin(kPageRoutePaths), std::end(kPageRoutePaths), split.path) !=
                          std::end(kPageRoutePaths);
  // Bytes are compared unsigned, because where char is signed the bytes of non-ASCII text would be
  // negative and count as control characters.
  const bool clean = std::none_of(route.begin(), route.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
  if (known_path && clean) return runtime::success();

  // Echo a bounded, printable copy of what was refused.
  std::string shown;
  for (char c : route.substr(0, 200)) {
    const auto b = static_cast<unsigned char>(c);
    shown += (b < 0x20 || b == 0x7F) ? '?' : c;
  }
  if (route.size() > 200) shown += "...";
  return runtime::failure("Not a page route of the application: \"" + shown +
                          "\" (expected one of its page paths such as \"/settings\", optionally with a query)");
}

}  // namespace tovrane
