#pragma once
// Checks a downloaded package against a minisign signature with the configured public key:
// Ed25519 over the BLAKE2b-512 digest of the file (the pre-hashed form, "ED") or over the file
// itself (the legacy form, "Ed"), then the global signature over the signature and its trusted
// comment. Anything missing, malformed or not matching is a refusal.
#include "runtime/result.h"
#include "updates/update_error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrane::updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as configured: base64 of a minisign public-key file (comment line and key line), or
// the key line alone.
runtime::Result<MinisignPublicKey, UpdateError> parse_minisign_public_key(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The signature as published: base64 of a .minisig file, or the file's text itself.
runtime::Result<MinisignSignature, UpdateError> parse_minisign_signature(std::string_view text);

// Success when the file at `path` verifies; the reason otherwise.
runtime::Result<void, UpdateError> verify_minisign_file(const std::filesystem::path& path,
                                                        std::string_view signature_text,
                                                        std::string_view public_key_text);

}  // namespace tovrane::updates
