// How addresses of our scheme map onto the embedded pages.
#include "shell/asset_paths.h"

#include <gtest/gtest.h>

#include <set>

namespace tovrane::shell {
namespace {

// The lookup learns which files exist only by asking this function, so a plain set of names can
// take the place of the embedded pages.
std::optional<AssetMatch> resolve_in(const std::set<std::string>& files, std::string_view path) {
  return resolve_asset(path, [&](const std::string& f) { return files.count(f) > 0; });
}

// A route may be stored as settings.html or as settings/index.html, and both layouts are tried,
// with or without a closing slash. A path with ".." or a backslash gets the error page even where
// it would lead to a stored file, as "/_app/../settings.html" would.
TEST(AssetPaths, RoutesAnswerTheirPrerenderedPage) {
  const std::set<std::string> flat = {"index.html", "settings.html", "_app/immutable/x.js", "404.html",
                                      "mini-panel.html", "favicon.png"};
  const std::set<std::string> nested = {"index.html", "settings/index.html", "onboarding/index.html"};
  // An absent file means that nothing is served at all. That happens in the nested set, which has
  // no error page to fall back on.
  struct Case {
    const std::set<std::string>* files;
    const char* path;
    std::optional<std::string> file;
    bool error_page;
  };
  const Case cases[] = {
      {&flat, "/", "index.html", false},
      {&flat, "", "index.html", false},
      {&flat, "/settings", "settings.html", false},
      {&flat, "/settings/", "settings.html", false},
      {&flat, "/settings.html", "settings.html", false},
      {&flat, "/mini-panel", "mini-panel.html", false},
      {&flat, "/_app/immutable/x.js", "_app/immutable/x.js", false},
      {&flat, "/nowhere", "404.html", true},
      {&flat, "/_app/missing.js", "404.html", true},
      {&flat, "/../settings.html", "404.html", true},
      {&flat, "/_app/../settings.html", "404.html", true},
      {&flat, "/a\\..\\settings.html", "404.html", true},
      {&nested, "/settings", "settings/index.html", false},
      {&nested, "/onboarding/", "onboarding/index.html", false},
      {&nested, "/nowhere", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto m = resolve_in(*c.files, c.path);
    ASSERT_EQ(m.has_value(), c.file.has_value()) << c.path;
    // Both sides agreed just above, so an absent match is the expected result here and there is
    // nothing more to compare.
    if (!m) continue;
    EXPECT_EQ(m->path, *c.file) << c.path;
    EXPECT_EQ(m->error_page, c.error_page) << c.path;
  }
}

// 200.html is served in place of a missing 404.html and is still marked as an error page, so a
// caller can tell it from a real hit.
TEST(AssetPaths, FallbackPageWhenThereIsNoErrorPage) {
  auto m = resolve_in({"index.html", "200.html"}, "/nowhere");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path, "200.html");
  EXPECT_TRUE(m->error_page);
}

// Only the text after the last dot counts, in either letter case: "x.js.map" is a map and not a
// script. The dot must be in the file name itself, so "dir.d/file" has no ending and gets the
// general binary type.
TEST(AssetPaths, MimeTypes) {
  EXPECT_EQ(mime_type_for("index.html"), "text/html");
  EXPECT_EQ(mime_type_for("_app/immutable/entry/start.Pi47n0Ob.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("a/b.CSS"), "text/css");
  EXPECT_EQ(mime_type_for("locales/en-US.json"), "application/json");
  EXPECT_EQ(mime_type_for("bg.webp"), "image/webp");
  EXPECT_EQ(mime_type_for("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("x.js.map"), "application/json");
  EXPECT_EQ(mime_type_for("README"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("dir.d/file"), "application/octet-stream");
}

// The host must be "app" as a whole. A plain comparison of beginnings would also accept
// "app.evil", "app@evil", where the host is really "evil", and an address with a port.
TEST(AssetPaths, OnlyOurOriginIsOurs) {
  EXPECT_TRUE(is_app_origin("tovrane://app"));
  EXPECT_TRUE(is_app_origin("tovrane://app/settings?x=1"));
  EXPECT_TRUE(is_app_origin("TOVRANE://APP/"));
  EXPECT_FALSE(is_app_origin("tovrane://app.evil/"));
  EXPECT_FALSE(is_app_origin("tovrane://app@evil/"));
  EXPECT_FALSE(is_app_origin("tovrane://app:8080/"));
  EXPECT_FALSE(is_app_origin("https://app/"));
  EXPECT_EQ(app_url_for("/overlay?x=1#f"), "tovrane://app/overlay?x=1#f");
  // A name without a slash is taken from the root of the app, so one is put in.
  EXPECT_EQ(app_url_for("settings"), "tovrane://app/settings");
  EXPECT_EQ(app_url_for("tovrane://app/onboarding"), "tovrane://app/onboarding");
  EXPECT_EQ(app_url_for("https://example.com/"), std::nullopt);
  // A double slash at the start names another host, so it must not be treated as one of our paths.
  EXPECT_EQ(app_url_for("//example.com/x"), std::nullopt);
  EXPECT_EQ(app_url_for("javascript:alert(1)"), std::nullopt);
  EXPECT_EQ(app_url_for("file:///etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace tovrane::shell
