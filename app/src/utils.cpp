/*
 * Gathers small helpers for text, hashing and facts about the machine and build. The strict UTF-8
 * decoder underlies both validation and white space trimming, and these in turn clean the
 * environment values, the distribution channel and the machine identifier. When no identifier file
 * is usable, machine_id hashes the host and user names instead.
 */
#include "utils.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "logging.h"

#ifndef TOVRANE_VERSION
#define TOVRANE_VERSION "0.0.0"
#endif
#ifndef TOVRANE_DISTRIBUTION_CHANNEL
#define TOVRANE_DISTRIBUTION_CHANNEL ""
#endif

namespace tovrane::utils {
namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or -1 when the
// bytes there are not a valid, shortest-form sequence.
long decode_utf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  long cp = 0;
  // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
  // are refused as an overlong form.
  long min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
  // is refused without reading past it.
  if (i + len > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Also refuses the surrogate range and values above the Unicode maximum. i has not moved at this
  // point, so a caller must step on by itself after a failure.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool is_unicode_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::optional<std::string> system_host_name() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the last byte stays zero and ends a name that was
  // cut short.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// A variable that is unset and one that is not valid UTF-8 both give none, while one set to
// nothing gives an empty string.
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string_view app_version() { return TOVRANE_VERSION; }

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (decode_utf8(text, i) < 0) return false;
  }
  return true;
}

// Returns a view into text, which must outlive it. For " a b " start becomes 1 and end moves to 2
// and then 4, giving "a b"; text that is all white space gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: walk forward over white space code points.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    const long cp = decode_utf8(text, next);
    if (cp < 0 || !is_unicode_space(cp)) break;
    start = next;
  }
  // Trailing: remember where the last non-space code point ends.
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    std::size_t next = i;
    const long cp = decode_utf8(text, next);
    if (cp < 0) {
      next = i + 1;  // an invalid byte is never white space
      end = next;
    } else if (!is_unicode_space(cp)) {
      end = next;
    }
    i = next;
  }
  return text.substr(start, end - start);
}

// The build's value wins over the environment's, and a blank one counts as absent in both places.
// An empty env function is allowed and skips the lookup.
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

const std::string& distribution_channel() {
  // Worked out once, on the first call; later changes to the environment are not seen.
  static const std::string channel = compute_distribution_channel(TOVRANE_DISTRIBUTION_CHANNEL, read_env);
  return channel;
}

std::string hex_encode(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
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
  // SHA-256 fills 32 bytes, so the result has 64 lower-case hex digits.
  return hex_encode(digest, length);
}

std::string machine_id() { return machine_id(MachineIdSources{}); }

std::string machine_id(const MachineIdSources& sources) {
  std::string reasons;
  // The files are tried in order and the first usable identifier is returned as it stands,
  // unhashed. The reasons for the others are kept and logged only if all of them fail.
  for (const auto& path : sources.files) {
    std::ifstream in(path, std::ios::binary);
    std::string problem;
    if (!in) {
      problem = std::strerror(errno);
    } else {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The file ends with a line feed; the identifier is the text before it.
      const std::string_view id = trim_unicode_whitespace(text);
      // id points into text, which ends with this block, so it is copied on return.
      if (!id.empty() && is_valid_utf8(id)) return std::string(id);
      problem = id.empty() ? "empty" : "not valid UTF-8";
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += path + ": " + problem;
  }
  if (reasons.empty()) reasons = "no machine identifier source";
  log::error(kLogTarget, "Failed to get machine ID, using fallback", {{"error", reasons}});

  const auto host = sources.host_name ? sources.host_name() : system_host_name();
  const EnvReader env = sources.env ? sources.env : EnvReader(read_env);
  std::optional<std::string> user = env("USER");
  if (!user) user = env("USERNAME");
  // Host "box" and user "ann" give "box-ann", whose hash stays the same for as long as both names
  // do.
  const std::string fallback = host.value_or("unknown") + "-" + user.value_or("user");
  return sha256_hex(fallback);
}

}  // namespace tovrane::utils
