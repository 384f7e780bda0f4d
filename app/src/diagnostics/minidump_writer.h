#pragma once
// Writes a minidump of another process of this user: header "MDMP", system info, the thread
// list with each thread's registers and stack memory, the loaded ELF modules with their build
// ids, the exception (signal) record and the raw memory map. Threads are stopped with ptrace
// while they are read; the crashing thread's registers come from its signal context instead.
#include <sys/types.h>
#include <sys/ucontext.h>
#include <sys/user.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace tovrane::minidump {

// Registers of one thread as ptrace reports them.
struct CpuContext {
  bool valid = false;
  user_regs_struct regs{};
  bool has_fpregs = false;
  user_fpregs_struct fpregs{};
};

// The registers a signal handler saw; `fpstate` is the context's floating-point area (may be null).
CpuContext context_from_ucontext(const ucontext_t& context, const void* fpstate);

struct Request {
  pid_t pid = 0;
  pid_t crashing_tid = 0;  // 0: no crash, no exception record
  int signal = 0;
  int signal_code = 0;
  std::uint64_t fault_address = 0;
  CpuContext crashing_context;  // used for the crashing thread when valid
  std::size_t max_stack_bytes = 64 * 1024;
};

struct Minidump {
  std::string bytes;
  std::size_t thread_count = 0;
  std::size_t module_count = 0;
};
// The dump, or why it could not be written.
using Result = runtime::Result<Minidump>;

Result write_minidump(const Request& request);

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string permissions;
  std::uint64_t offset = 0;
  std::string path;
};
std::vector<Mapping> parse_maps(std::string_view text);

// Stream types used by the writer.
inline constexpr std::uint32_t kThreadListStream = 3;
inline constexpr std::uint32_t kModuleListStream = 4;
inline constexpr std::uint32_t kMemoryListStream = 5;
inline constexpr std::uint32_t kExceptionStream = 6;
inline constexpr std::uint32_t kSystemInfoStream = 7;
inline constexpr std::uint32_t kLinuxMapsStream = 0x47670009;
inline constexpr std::uint32_t kContextAmd64Size = 1232;

}  // namespace tovrane::minidump
