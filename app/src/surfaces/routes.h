#pragma once
// In-app routes ("/settings?section=about#top"): splitting them, moving a window's page to one
// only when it shows another, and telling the routes of the application's own pages from any
// other text.
#include "runtime/result.h"
#include "shell/host.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

struct SplitRoute {
  std::string_view path;
  std::optional<std::string_view> query;     // after the first "?" before the fragment
  std::optional<std::string_view> fragment;  // after the first "#"
  bool operator==(const SplitRoute&) const = default;
};

// The fragment is everything after the first "#"; the query everything after the first "?" of
// what precedes it; the path what precedes the "?". A "?" after the "#" belongs to the fragment.
SplitRoute split_route(std::string_view route);

enum class Navigation { Navigated, AlreadyThere };

// Compares the window's address (path, query and fragment) with the route and navigates only
// when they differ. A window whose address cannot be read, or that shows no page of the
// application (a blank page), is always navigated. Errors are the shell's texts.
shell::Result<Navigation> navigate_window_to_route(shell::ShellHost& shell, std::string_view label,
                                                   std::string_view route);

// The paths of the application's own pages.
inline constexpr std::string_view kPageRoutePaths[] = {
    "/",        "/settings",       "/overlay", "/light-break",  "/prebreak", "/mini-panel",
    "/onboarding", "/wellness-nudge", "/posture", "/cursor-badge",
};

// Success when the route is the path of one of the application's pages, optionally followed by a
// query ("?...") and a fragment ("#...") without blanks or control characters; otherwise the
// text that refuses it.
runtime::Status check_page_route(std::string_view route);

}  // namespace tovrane
