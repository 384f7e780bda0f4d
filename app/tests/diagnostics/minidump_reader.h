/*
 * Keeps the whole dump as one byte string and decodes fields at fixed offsets on request, with no
 * parsing step up front. A caller checks valid() first; the stream lookup then finds a block
 * through the directory, and the list readers step through its fixed-size records. Numbers go
 * through u32 and u64, which give 0 when the field does not lie wholly inside the bytes, so a
 * cut-off dump shows up as zero fields or counts.
 */
#pragma once
// Reads back the parts of a minidump the tests look at: header, stream directory, threads,
// modules and the exception record.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::test {

class MinidumpReader {
 public:
  struct Thread {
    std::uint32_t id = 0;
    std::uint64_t stack_start = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t context_size = 0;
    std::uint32_t context_rva = 0;
  };
  struct Module {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::string name;
    std::string cv_record;
  };
  struct Exception {
    std::uint32_t thread_id = 0;
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    std::uint32_t context_rva = 0;
  };

  explicit MinidumpReader(std::string bytes) : bytes_(std::move(bytes)) {}

  // The header takes 32 bytes, so in a valid dump the stream count at 8 and the directory position
  // at 12 are real values.
  bool valid() const { return bytes_.size() >= 32 && bytes_.compare(0, 4, "MDMP") == 0; }

  // Returns the first directory entry of this type. An entry is 12 bytes holding type, size and
  // position, and the pair swaps the last two: first is the position, second the size.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> stream(std::uint32_t type) const {
    const std::uint32_t count = u32(8);
    const std::uint32_t directory = u32(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t entry = directory + 12 * i;
      if (u32(entry) == type) return std::make_pair(u32(entry + 8), u32(entry + 4));
    }
    return std::nullopt;
  }

  std::vector<Thread> threads() const {
    std::vector<Thread> out;
    const auto s = stream(3);
    if (!s) return out;
    const std::uint32_t count = u32(s->first);
    for (std::uint32_t i = 0; i < count; ++i) {
      // A 4-byte count comes before the 48-byte records: with the stream at 1000, thread 1 starts
      // at 1000 + 4 + 48 = 1052.
      const std::uint32_t at = s->first + 4 + 48 * i;
      Thread t;
      t.id = u32(at);
      t.stack_start = u64(at + 24);
      t.stack_size = u32(at + 32);
      t.context_size = u32(at + 40);
      t.context_rva = u32(at + 44);
      out.push_back(t);
    }
    return out;
  }

  std::vector<Module> modules() const {
    std::vector<Module> out;
    const auto s = stream(4);
    if (!s) return out;
    const std::uint32_t count = u32(s->first);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = s->first + 4 + 108 * i;
      Module m;
      m.base = u64(at);
      m.size = u32(at + 8);
      m.name = string_at(u32(at + 20));
      const std::uint32_t cv_size = u32(at + 76);
      const std::uint32_t cv_rva = u32(at + 80);
      // A module without a record has size 0 and keeps an empty string.
      if (cv_size) m.cv_record = bytes_.substr(cv_rva, cv_size);
      out.push_back(std::move(m));
    }
    return out;
  }

  std::optional<Exception> exception() const {
    const auto s = stream(6);
    if (!s) return std::nullopt;
    Exception e;
    e.thread_id = u32(s->first);
    e.code = u32(s->first + 8);
    e.address = u64(s->first + 24);
    // The exception record fills bytes 8 to 159 of the stream; the context's size follows at 160
    // and its position at 164.
    e.context_rva = u32(s->first + 164);
    return e;
  }

  // Instruction and stack pointers of an AMD64 context.
  std::uint64_t context_rip(std::uint32_t rva) const { return u64(rva + 248); }
  std::uint64_t context_rsp(std::uint32_t rva) const { return u64(rva + 152); }

  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v = 0;
    // Copied instead of cast, because a field may sit at an unaligned position.
    if (at + 4 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  std::uint64_t u64(std::size_t at) const {
    std::uint64_t v = 0;
    if (at + 8 <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, 8);
    return v;
  }

 private:
  // ASCII view of a length-prefixed UTF-16LE string.
  std::string string_at(std::uint32_t rva) const {
    const std::uint32_t length = u32(rva);
    std::string out;
    // The length counts bytes: "ab" has length 4, and its low bytes are taken from rva + 4 and rva
    // + 6. The second condition stops at the end of the dump if the length runs past it.
    for (std::uint32_t i = 0; i < length && rva + 4 + i < bytes_.size(); i += 2) out.push_back(bytes_[rva + 4 + i]);
    return out;
  }

  std::string bytes_;
};

}  // namespace tovrane::test
