/*
 * Checks a file on disk against a minisign signature and an Ed25519 public key, both handed over
 * as text. verify_minisign_file parses the key, then the signature, compares their key ids, and
 * only then opens the file. It succeeds when two signatures hold under the same key: the one over
 * the file, and the one over that signature together with the trusted comment. Both parsers accept
 * the text of a minisign file either plain or wrapped as a whole in base64.
 */
#include "updates/minisign.h"

#include "runtime/ascii.h"
#include "runtime/base64.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tovrane::updates {

namespace {

// The blanks a key or signature file may carry around its lines.
constexpr std::string_view kBlanks = " \t\r\n";

// The views point into the text passed in, which must outlive them. Empty lines in between are
// kept, so an index still means a line's position, but a final line break adds no empty last line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The caller must supply 32 key bytes and 64 signature bytes, since no lengths are passed for
// them. A key or context that cannot be created counts as a failed verification.
bool ed25519_verify(const std::uint8_t* key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call
  // instead of in pieces.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, msg, len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix because the prefix is cut off to get the signed comment;
// the untrusted prefix is only matched.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

runtime::Result<MinisignPublicKey, UpdateError> parse_minisign_public_key(std::string_view text) {
  text = ascii::trim(text, kBlanks);
  if (text.empty()) return runtime::failure(UpdateError("the updater's public key is missing"));
  std::string_view key_line = text;
  // key_line may point into this string, so it has to live outside the branch that fills it.
  std::string file_text;
  // A bare key line is valid base64 too, so decoding alone does not tell the forms apart; the
  // comment prefix in the decoded text does. Text with no such prefix in either form is taken as
  // the key line itself.
  if (auto decoded = base64::decode(text); decoded && decoded->rfind(kUntrusted, 0) == 0) {
    file_text = *decoded;
    auto ls = lines(file_text);
    if (ls.size() < 2) return runtime::failure(UpdateError("the updater's public key is malformed"));
    key_line = ascii::trim(ls[1], kBlanks);
  } else if (text.rfind(kUntrusted, 0) == 0) {
    auto ls = lines(text);
    if (ls.size() < 2) return runtime::failure(UpdateError("the updater's public key is malformed"));
    key_line = ascii::trim(ls[1], kBlanks);
  }
  auto raw = base64::decode(key_line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. Checking the size
  // first keeps the two index reads and the copies below within bounds.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return runtime::failure(UpdateError("the updater's public key is malformed"));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

runtime::Result<MinisignSignature, UpdateError> parse_minisign_signature(std::string_view text) {
  text = ascii::trim(text, kBlanks);
  std::string decoded;
  if (text.rfind(kUntrusted, 0) != 0) {
    auto d = base64::decode(text);
    if (!d) return runtime::failure(UpdateError("the package signature is not valid base64"));
    decoded = std::move(*d);
    // From here on the views point into decoded, which therefore lives until the function returns.
    text = decoded;
  }
  auto ls = lines(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The count is tested first because the other tests index into the list.
  if (ls.size() < 4 || ls[0].rfind(kUntrusted, 0) != 0 || ls[2].rfind(kTrusted, 0) != 0)
    return runtime::failure(UpdateError("the package signature is malformed"));
  auto sig = base64::decode(ascii::trim(ls[1], kBlanks));
  auto global = base64::decode(ascii::trim(ls[3], kBlanks));
  // The signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all; the
  // global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return runtime::failure(UpdateError("the package signature is malformed"));
  MinisignSignature s;
  if ((*sig)[0] != 'E') return runtime::failure(UpdateError("the package signature uses an unknown algorithm"));
  // "ED" marks a signature over the file's BLAKE2b-512 digest, and "Ed" one over the file's own
  // bytes.
  if ((*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[1] != 'd') return runtime::failure(UpdateError("the package signature uses an unknown algorithm"));
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // The comment is not trimmed, because its exact bytes are part of the message that the global
  // signature covers.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

runtime::Result<void, UpdateError> verify_minisign_file(const std::filesystem::path& path,
                                                        std::string_view signature_text,
                                                        std::string_view public_key_text) {
  auto key_or = parse_minisign_public_key(public_key_text);
  if (!key_or) return runtime::failure(UpdateError("signature verification failed", key_or.error()));
  auto sig_or = parse_minisign_signature(signature_text);
  if (!sig_or) return runtime::failure(UpdateError("signature verification failed", sig_or.error()));
  const auto& key = *key_or;
  const auto& sig = *sig_or;
  // The id only tells which key was meant, so a match proves nothing yet; a mismatch gives a
  // clearer error than a failed verification would.
  if (sig.key_id != key.key_id)
    return runtime::failure(
        UpdateError("signature verification failed", UpdateError("the package was signed with another key")));

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return runtime::failure(UpdateError("signature verification failed", UpdateError(std::strerror(errno))));
  struct stat st {};
  ::fstat(fd, &st);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  bool good = false;
  if (sig.prehashed) {
    // The file is read in pieces into the digest; it is never held whole.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char digest[64];
    unsigned int digest_len = 0;
    bool ok = md && EVP_DigestInit_ex(md, EVP_blake2b512(), nullptr) == 1;
    std::vector<unsigned char> buf(1 << 16);
    while (ok) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      // An interrupted read is repeated. A read of 0 bytes is the end of the file and leaves ok
      // true, while an error clears it before the loop ends.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      ok = EVP_DigestUpdate(md, buf.data(), static_cast<std::size_t>(n)) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(md, digest, &digest_len) == 1 && digest_len == 64;
    EVP_MD_CTX_free(md);
    good = ok && ed25519_verify(key.key.data(), sig.signature.data(), digest, 64);
  } else {
    // The legacy form signs the file itself; the file is mapped, not read into memory.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    // mmap refuses a length of 0, so an empty file is verified as a message of length 0 with a
    // pointer to a dummy byte. A failed mapping skips the check and leaves good false.
    if (size == 0 || map != MAP_FAILED) {
      static const std::uint8_t empty = 0;
      good = ed25519_verify(key.key.data(), sig.signature.data(),
                            size ? static_cast<const std::uint8_t*>(map) : &empty, size);
      if (size) ::munmap(map, size);
    }
  }
  ::close(fd);
  if (!good)
    return runtime::failure(
        UpdateError("signature verification failed", UpdateError("the package signature does not match")));
  // The second message is the 64 raw signature bytes followed by the comment, so a 10-byte comment
  // makes 74 bytes. This ties the comment to this one signature: changing it, or moving it to
  // another signature, makes the check fail.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key.data(), sig.global_signature.data(), global_message.data(), global_message.size()))
    return runtime::failure(
        UpdateError("signature verification failed", UpdateError("the trusted comment's signature does not match")));
  return {};
}

}  // namespace tovrane::updates
