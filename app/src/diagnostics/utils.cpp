/*
 * Answers what build and which machine this is, each answer falling back in steps so that a caller
 * gets text, not a failure. The channel goes from the build value to the environment and then to a
 * fixed word. The machine identifier goes from files to a hash of host and user names, made by the
 * same digest and hex helpers callers can use directly. Environment access passes through a
 * replaceable reader, and the only state kept between calls is the cached channel.
 */
#include "diagnostics/utils.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "logging/logging.h"

#ifndef TOVRANE_VERSION
#define TOVRANE_VERSION "0.0.0"
#endif
#ifndef TOVRANE_DISTRIBUTION_CHANNEL
#define TOVRANE_DISTRIBUTION_CHANNEL ""
#endif

namespace tovrane::utils {
namespace {

std::optional<std::string> system_host_name() {
  char buf[256] = {};
  // The last byte is held back and stays zero, since a host name cut to fit may come without a
  // terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string_view app_version() { return TOVRANE_VERSION; }

// The trimmed views point into their source text, so each is copied before it is returned. A build
// value of " beta " gives "beta" without calling the reader, which may be null.
std::string compute_distribution_channel(std::string_view build_value, const EnvReader& env) {
  const std::string_view built = trim_unicode_whitespace(build_value);
  if (!built.empty()) return std::string(built);
  if (env) {
    if (auto value = env("TOVRANE_DISTRIBUTION_CHANNEL")) {
      const std::string_view trimmed = trim_unicode_whitespace(*value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return "unknown";
}

// The first call fixes the answer, even with several threads calling; later changes to the
// environment go unseen.
const std::string& distribution_channel() {
  static const std::string channel = compute_distribution_channel(TOVRANE_DISTRIBUTION_CHANNEL, read_env);
  return channel;
}

std::string hex_encode(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Unsigned bytes keep the table index within 0 to 15: 0xA7 gives 10 and 7, so "a7".
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_encode(digest, length);
}

std::string machine_id() { return machine_id(MachineIdSources{}); }

// A file that fails to open, is blank or is not UTF-8 adds its reason, and the next one is tried.
std::string machine_id(const MachineIdSources& sources) {
  std::string reasons;
  for (const auto& path : sources.files) {
    std::ifstream in(path, std::ios::binary);
    std::string problem;
    if (!in) {
      problem = std::strerror(errno);
    } else {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The file ends with a line feed; the identifier is the text before it.
      const std::string_view id = trim_unicode_whitespace(text);
      if (!id.empty() && is_valid_utf8(id)) return std::string(id);
      problem = id.empty() ? "empty" : "not valid UTF-8";
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += path + ": " + problem;
  }
  if (reasons.empty()) reasons = "no machine identifier source";
  log::error(kLogTarget, "Failed to get machine ID, using fallback", {{"error", reasons}});

  // Null functions in the sources select the real system calls.
  const auto host = sources.host_name ? sources.host_name() : system_host_name();
  const EnvReader env = sources.env ? sources.env : EnvReader(read_env);
  std::optional<std::string> user = env("USER");
  // USERNAME is asked only when USER is absent; a USER set to empty text is kept. Host "box" with
  // neither set hashes "box-user".
  if (!user) user = env("USERNAME");
  const std::string fallback = host.value_or("unknown") + "-" + user.value_or("user");
  return sha256_hex(fallback);
}

}  // namespace tovrane::utils
