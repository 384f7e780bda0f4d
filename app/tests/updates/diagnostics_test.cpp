// A failed update check's network diagnostics: the category table in its order, the URL reduced
// to scheme and host, proxy variables by name only, the cause chain and its list form.
#include "updates/network_diagnostics.h"

#include <gtest/gtest.h>

#include <set>

namespace tovrane::updates {
namespace {

TEST(NetworkDiagnostics, CategoriesInTableOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> chain;
    std::string category;
  } cases[] = {
      {"something odd", {}, "unknown"},
      {"error sending request for url", {"dns error"}, "dns"},
      {"timed out | tcp connect error", {}, "timeout"},
      {"deadline has elapsed", {}, "timeout"},
      {"x", {"proxy refused", "error sending request"}, "proxy"},
      {"x", {"proxy", "certificate expired"}, "tls"},
      {"x", {"DNS ERROR"}, "dns"},
      {"peer disconnected", {}, "connect"},
      {"builder error", {}, "request"},
      {"relative URL without a base", {}, "request"},
      {"Temporary failure in name resolution", {}, "dns"},
      {"unknown issuer", {}, "tls"},
      {"Connection refused", {}, "connect"},
      {"ÉRROR DNS", {}, "unknown"},  // only ASCII letters are folded; no phrase matches
  };
  for (const auto& c : cases) EXPECT_EQ(classify_network_error(c.text, c.chain), c.category) << c.text;
}

TEST(NetworkDiagnostics, TransientCategories) {
  for (const char* c : {"timeout", "dns", "proxy", "connect"}) EXPECT_TRUE(is_transient_category(c)) << c;
  for (const char* c : {"tls", "request", "unknown", "Timeout", "connect "}) EXPECT_FALSE(is_transient_category(c)) << c;
}

TEST(NetworkDiagnostics, UrlReducedToSchemeAndHost) {
  struct Case {
    std::string url;
    std::optional<std::string> scheme, host;
  } cases[] = {
      {"https://user:secret@Updates.Example.com:8443/updates/latest.json?key=abc#frag", "https", "updates.example.com"},
      {"HTTPS://127.0.0.1/updates/latest.json", "https", "127.0.0.1"},
      {"https://[::1]:9000/x", "https", "[::1]"},
      {"mailto:someone@example.com", "mailto", std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"https://host:99999/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = reduce_url(c.url);
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
  }
  auto d = build_network_diagnostics(std::nullopt, "e", {}, [](const char*) { return false; });
  EXPECT_FALSE(d.url_host);
  EXPECT_FALSE(d.url_scheme);
}

TEST(NetworkDiagnostics, ProxyNamesOnlyOncePerPair) {
  auto keys_for = [](std::set<std::string> set) {
    return proxy_env_keys([set](const char* n) { return set.count(n) > 0; });
  };
  EXPECT_EQ(keys_for({}), std::vector<std::string>{});
  EXPECT_EQ(keys_for({"HTTPS_PROXY", "https_proxy", "no_proxy"}), (std::vector<std::string>{"HTTPS_PROXY", "no_proxy"}));
  EXPECT_EQ(keys_for({"all_proxy", "HTTP_PROXY", "NO_PROXY", "no_proxy"}),
            (std::vector<std::string>{"HTTP_PROXY", "all_proxy", "NO_PROXY"}));
  // The process environment: an empty value counts, the value itself goes nowhere.
  setenv("HTTPS_PROXY", "http://user:hunter2@proxy.local:3128", 1);
  setenv("no_proxy", "", 1);
  UpdateError error("error sending request", UpdateError("proxy error"));
  auto d = collect_update_network_diagnostics("https://u:p@h.example/updates/latest.json", error);
  unsetenv("HTTPS_PROXY");
  unsetenv("no_proxy");
  EXPECT_EQ(d.proxy_env_keys, (std::vector<std::string>{"HTTPS_PROXY", "no_proxy"}));
  EXPECT_EQ(d.category, "proxy");
  EXPECT_EQ(list_form(d.proxy_env_keys).find("hunter2"), std::string::npos);
}

TEST(NetworkDiagnostics, CauseChainAndListForm) {
  UpdateError error("outer", UpdateError("middle", UpdateError("inner \"quoted\"", UpdateError("inner\\last\n"))));
  const auto chain = error_source_chain(error);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "middle");
  EXPECT_EQ(list_form(chain), R"(["middle", "inner \"quoted\"", "inner\\last\n"])");
  EXPECT_EQ(list_form({}), "[]");
  EXPECT_TRUE(error_source_chain(UpdateError("alone")).empty());
}

TEST(NetworkDiagnostics, RedactedUrlsKeepNoSecrets) {
  EXPECT_EQ(redact_url("https://user:pw@host.example:8443/path/latest.json?token=s3cret#x"),
            "https://host.example:8443/path/latest.json");
  EXPECT_EQ(redact_url("https://host/p"), "https://host/p");
}

}  // namespace
}  // namespace tovrane::updates
