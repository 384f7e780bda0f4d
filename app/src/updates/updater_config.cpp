#include "updates/updater_config.h"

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
std::optional<std::string> env(const char* name) {
  if (!test_overrides_enabled()) return std::nullopt;
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}
}  // namespace

bool test_overrides_enabled() {
#ifdef TOVRANE_UPDATER_TEST_OVERRIDES
  return true;
#else
  return false;
#endif
}

bool has_non_blank(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) cp = c & 0x07, len = 4;
    else if (c >= 0xE0) cp = c & 0x0F, len = 3;
    else if (c >= 0xC0) cp = c & 0x1F, len = 2;
    if (i + len > text.size()) return true;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(cp)) return true;
    i += len;
  }
  return false;
}

std::optional<BuiltInUpdaterSection> built_in_updater_section() {
  BuiltInUpdaterSection section;
  std::string endpoint = env("TOVRANE_TEST_UPDATER_ENDPOINT").value_or(TOVRANE_UPDATER_ENDPOINT);
  section.pubkey = env("TOVRANE_TEST_UPDATER_PUBKEY").value_or(TOVRANE_UPDATER_PUBKEY);
  if (endpoint.empty()) return std::nullopt;
  section.endpoints.push_back(std::move(endpoint));
  return section;
}

std::optional<std::string> test_ca_file() { return env("TOVRANE_TEST_UPDATER_CA_FILE"); }

}  // namespace tovrane::updates
