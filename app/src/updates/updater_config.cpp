/*
 * Chooses the updater's endpoint and key, and a test certificate authority, letting the
 * environment override the built-in values where the build allows it. The lookups share env, so
 * one gate covers them all.
 */
#include "updates/updater_config.h"

#include "runtime/utf8.h"

#include <cstdint>
#include <cstdlib>

#ifndef TOVRANE_UPDATER_ENDPOINT
#define TOVRANE_UPDATER_ENDPOINT ""
#endif
#ifndef TOVRANE_UPDATER_PUBKEY
#define TOVRANE_UPDATER_PUBKEY ""
#endif

namespace tovrane::updates {

namespace {
// An empty variable counts as unset, so value_or falls back to the built-in text.
std::optional<std::string> env(const char* name) {
  if (!test_overrides_enabled()) return std::nullopt;
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool test_overrides_enabled() {
#ifdef TOVRANE_UPDATER_TEST_OVERRIDES
  return true;
#else
  return false;
#endif
}

bool has_non_blank(const std::string& text) { return !utf8::trim_white_space(text).empty(); }

std::optional<BuiltInUpdaterSection> built_in_updater_section() {
  BuiltInUpdaterSection section;
  std::string endpoint = env("TOVRANE_TEST_UPDATER_ENDPOINT").value_or(TOVRANE_UPDATER_ENDPOINT);
  section.pubkey = env("TOVRANE_TEST_UPDATER_PUBKEY").value_or(TOVRANE_UPDATER_PUBKEY);
  // The endpoint alone decides whether there is a section; the key is passed on unchecked, even
  // when empty.
  if (endpoint.empty()) return std::nullopt;
  section.endpoints.push_back(std::move(endpoint));
  return section;
}

std::optional<std::string> test_ca_file() { return env("TOVRANE_TEST_UPDATER_CA_FILE"); }

}  // namespace tovrane::updates
