#pragma once
// The packets on the channel between the application and its crash reporter (a socket pair of
// sequenced packets): a kind byte followed by JSON for breadcrumbs and scope, the plain
// CrashMessage below for a crash, and a one-byte acknowledgement back once the minidump is
// written. Both ends are the same executable, so the layout needs no versioning.
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>

namespace tovrane::crash::channel {

inline constexpr std::uint32_t kCrashMagic = 0x54435231;  // "TCR1"
inline constexpr std::size_t kMaxScopeMessage = 64 * 1024;
inline constexpr char kBreadcrumbMessage = 'B';
inline constexpr char kScopeMessage = 'S';
inline constexpr char kCrashMessage = 'C';
inline constexpr char kAckMessage = 'A';

// What the signal handler sends: plain data, written without allocating.
struct CrashMessage {
  char kind;
  std::uint32_t magic;
  std::int32_t pid;
  std::int32_t tid;
  std::int32_t signo;
  std::int32_t code;
  std::uint64_t fault_address;
  ucontext_t context;
  std::uint8_t has_fpstate;
#if defined(__x86_64__)
  struct _libc_fpstate fpstate;
#endif
};

}  // namespace tovrane::crash::channel
