/*
 * Builds a minidump of another process in memory from its /proc entries, registers and stacks.
 * write_minidump first gathers: it reads the memory map, stops the threads, copies registers and
 * stack bytes and finds the ELF modules. It then detaches and lays everything out through Writer.
 * Lists refer to other data by file offset, so that data is written before the list, while the
 * stream directory is reserved up front and patched as each stream is finished. Only an unreadable
 * memory map fails the dump; a thread, stack or build id that cannot be read stays blank.
 */
#include "diagnostics/minidump_writer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "diagnostics/crash_native.h"
#include "runtime/utf8.h"

namespace tovrane::minidump {
namespace {

constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextAmd64Full = kContextAmd64 | 0x1 | 0x2 | 0x8;  // control, integer, floating point
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint16_t kArchitectureArm64 = 0x8003;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kElfCodeViewSignature = 0x4270454c;  // "BpEL"

// Little-endian output with back-patching; every stream is placed at a 4-byte boundary.
class Writer {
 public:
  // Offsets inside a minidump are 32 bits wide, so the whole dump has to stay below 4 GiB.
  std::uint32_t position() const { return static_cast<std::uint32_t>(data_.size()); }
  // Pads with zeros up to the next multiple of `to`, which must not be zero: at size 104,
  // align(16) brings the size to 112.
  void align(std::size_t to) {
    while (data_.size() % to) data_.push_back('\0');
  }
  template <class T>
  void put(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    data_.append(bytes, sizeof(T));
  }
  void put_bytes(const void* bytes, std::size_t size) { data_.append(static_cast<const char*>(bytes), size); }
  void put_zeros(std::size_t size) { data_.append(size, '\0'); }
  template <class T>
  void patch(std::uint32_t at, T value) {
    // Overwrites in place and never grows the data, so the bytes at `at` must have been written
    // before, as the zeroed directory is.
    std::memcpy(data_.data() + at, &value, sizeof(T));
  }
  // A length-prefixed UTF-16LE string with a terminating zero; returns its position.
  std::uint32_t put_string(std::string_view utf8) {
    align(4);
    const std::uint32_t at = position();
    const std::u16string text = to_utf16(utf8);
    // The length counts bytes and leaves out the terminating zero: "ab" gives 4, followed by 6
    // bytes of text and terminator.
    put<std::uint32_t>(static_cast<std::uint32_t>(text.size() * 2));
    for (char16_t c : text) put<std::uint16_t>(c);
    put<std::uint16_t>(0);
    return at;
  }
  // Moves the buffer out, so this must be the last call on the writer.
  std::string take() { return std::move(data_); }

 private:
  // Malformed bytes become U+FFFD one at a time, so a damaged name still lines up.
  static std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
      char32_t cp;
      std::size_t len = utf8::decode(s, i, cp);
      // A length of zero marks a malformed sequence; stepping one byte keeps the loop moving.
      if (len == 0) cp = 0xFFFD, len = 1;
      i += len;
      if (cp >= 0x10000) {
        // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600 here, whose
        // upper bits give 0xD83D and lower ten bits 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
    return out;
  }

  std::string data_;
};

// Reads the other process's memory by two routes: process_vm_readv first, then /proc/<pid>/mem if
// that call fails or comes up short. It owns the descriptor of the second route and therefore
// cannot be copied.
class ProcessMemory {
 public:
  explicit ProcessMemory(pid_t pid) : pid_(pid) {
    fd_ = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~ProcessMemory() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcessMemory(const ProcessMemory&) = delete;
  ProcessMemory& operator=(const ProcessMemory&) = delete;

  // All or nothing: a partial read counts as failure, and `out` may then hold some bytes that must
  // not be used. A size of zero succeeds without touching the process.
  bool read(std::uint64_t address, void* out, std::size_t size) const {
    if (size == 0) return true;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    if (process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size)) return true;
    // The mem file could not be opened, so there is no second route.
    if (fd_ < 0) return false;
    return pread(fd_, out, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
  }

 private:
  pid_t pid_;
  int fd_ = -1;
};

// Reads to the end of the stream instead of asking for a size first, because /proc files report a
// size of zero. A file that cannot be opened gives an empty string.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> list_threads(pid_t pid) {
  std::vector<pid_t> tids;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      // Skips "." and ".."; the entries that name threads are decimal ids.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      tids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    closedir(d);
  }
  std::sort(tids.begin(), tids.end());
  // The main thread first, as debuggers expect.
  auto main = std::find(tids.begin(), tids.end(), pid);
  // Moves only the main thread and keeps the others in order: 90, 100, 120 with pid 100 becomes
  // 100, 90, 120.
  if (main != tids.end()) std::rotate(tids.begin(), main, main + 1);
  return tids;
}

// PTRACE_ATTACH only requests the stop, so waitpid has to report on the thread before its
// registers are read. After true, the caller owes the thread a PTRACE_DETACH; after false it owes
// nothing.
bool attach(pid_t tid) {
  if (ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) return false;
  for (;;) {
    int status = 0;
    // __WALL makes waitpid accept threads made by clone as well as ordinary children.
    if (waitpid(tid, &status, __WALL) >= 0) return true;
    // A signal that interrupts the wait is no failure, so the loop waits again; any other error
    // undoes the attach.
    if (errno != EINTR) {
      ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
      return false;
    }
  }
}

// The thread must be attached and stopped. On other architectures than x86-64 the context stays
// invalid, so write_minidump records no stack for it.
CpuContext read_registers(pid_t tid) {
  CpuContext context;
#if defined(__x86_64__)
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &context.regs) == 0) context.valid = true;
  if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &context.fpregs) == 0) context.has_fpregs = true;
#else
  (void)tid;
#endif
  return context;
}

std::uint64_t stack_pointer(const CpuContext& context) {
#if defined(__x86_64__)
  return context.regs.rsp;
#elif defined(__aarch64__)
  return context.regs.sp;
#else
  return 0;
#endif
}

// Writes exactly kContextAmd64Size bytes in the order of the AMD64 context record, because the
// thread list and the exception record state that size. The parts add up: 256 bytes up to and
// including rip, 512 of floating-point state and 464 of zeros make 1232. Adding or dropping a
// field shifts everything after it.
void put_context(Writer& out, const CpuContext& context) {
#if defined(__x86_64__)
  const auto& r = context.regs;
  out.put_zeros(48);  // parameter home addresses
  out.put<std::uint32_t>(kContextAmd64Full);
  out.put<std::uint32_t>(context.has_fpregs ? context.fpregs.mxcsr : 0);
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.cs));
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.ds));
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.es));
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.fs));
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.gs));
  out.put<std::uint16_t>(static_cast<std::uint16_t>(r.ss));
  out.put<std::uint32_t>(static_cast<std::uint32_t>(r.eflags));
  out.put_zeros(48);  // debug registers
  for (unsigned long long v : {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8, r.r9, r.r10, r.r11,
                               r.r12, r.r13, r.r14, r.r15}) {
    out.put<std::uint64_t>(v);
  }
  out.put<std::uint64_t>(r.rip);
  // The block is copied as it stands, which works only while the struct has the 512-byte layout
  // the record expects.
  static_assert(sizeof(user_fpregs_struct) == 512);
  if (context.has_fpregs) {
    out.put_bytes(&context.fpregs, 512);
  } else {
    out.put_zeros(512);
  }
  out.put_zeros(16 * 26 + 8 + 5 * 8);  // vector registers, vector and debug control
#else
  (void)context;
  // The placeholder has the full size, so that the stated context size holds here too.
  out.put_zeros(kContextAmd64Size);
#endif
}

// One loaded ELF file: `base` is the start of its mapping at file offset 0, `end` the highest end
// among its mappings from there on.
struct Module {
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  std::string path;
  std::optional<std::string> build_id;
};

// Reads the build id from the module's image in memory, not from its file. `base` must be where
// file offset 0 is mapped, since the ELF header is read there and the program headers relative to
// it.
std::optional<std::string> module_build_id(const ProcessMemory& memory, std::uint64_t base) {
  Elf64_Ehdr header{};
  if (!memory.read(base, &header, sizeof header)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  // The table is read as an array of Elf64_Phdr, so the entry size must match; the cap on the
  // count bounds the allocation if the header is damaged.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 256) return std::nullopt;
  std::vector<Elf64_Phdr> phdrs(header.e_phnum);
  if (!memory.read(base + header.e_phoff, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr))) return std::nullopt;
  std::uint64_t min_vaddr = UINT64_MAX;
  for (const auto& ph : phdrs) {
    if (ph.p_type == PT_LOAD) min_vaddr = std::min<std::uint64_t>(min_vaddr, ph.p_vaddr);
  }
  if (min_vaddr == UINT64_MAX) return std::nullopt;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // The bias turns addresses in the ELF file into addresses in the process. A library linked at 0
  // has its base as bias; a program linked at 0x400000 and mapped there has 0.
  const std::uint64_t bias = base - (min_vaddr & ~(page - 1));
  for (const auto& ph : phdrs) {
    // Empty or oversized note segments are passed over, and so is one that cannot be read; the
    // first segment with a build id decides.
    if (ph.p_type != PT_NOTE || ph.p_memsz == 0 || ph.p_memsz > 64 * 1024) continue;
    std::string notes(ph.p_memsz, '\0');
    if (!memory.read(bias + ph.p_vaddr, notes.data(), notes.size())) continue;
    if (auto id = crash::build_id_from_notes(reinterpret_cast<const unsigned char*>(notes.data()), notes.size())) {
      return id;
    }
  }
  return std::nullopt;
}

// Folds the several mappings of a file into one module. A file joins the list at its first mapping
// with offset 0 that begins with the ELF magic; later mappings of the same path only extend `end`.
std::vector<Module> find_modules(const std::vector<Mapping>& maps, const ProcessMemory& memory) {
  std::vector<Module> modules;
  std::map<std::string, std::size_t> by_path;
  for (const auto& m : maps) {
    // Anonymous memory and names such as [stack] or [vdso] have no absolute path and are no
    // modules.
    if (m.path.empty() || m.path.front() != '/') continue;
    auto found = by_path.find(m.path);
    if (found != by_path.end()) {
      modules[found->second].end = std::max(modules[found->second].end, m.end);
      continue;
    }
    if (m.offset != 0) continue;
    // The file itself answers when the process's memory cannot be read (tracing not allowed).
    char magic[4] = {};
    if (!memory.read(m.start, magic, 4)) {
      std::ifstream file(m.path, std::ios::binary);
      file.read(magic, 4);
    }
    // If neither memory nor file could be read, `magic` is still zero and the mapping is dropped
    // here.
    if (std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
    by_path.emplace(m.path, modules.size());
    modules.push_back(Module{m.start, m.end, m.path, std::nullopt});
  }
  for (auto& module : modules) module.build_id = module_build_id(memory, module.base);
  return modules;
}

std::string system_description(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build) {
  utsname uts{};
  // On failure the three numbers keep the values the caller gave them.
  if (uname(&uts) != 0) return "Linux";
  unsigned a = 0, b = 0, c = 0;
  // Takes the leading numbers of the release: "6.1.0-13-amd64" gives 6, 1 and 0. Parts that are
  // absent stay 0.
  std::sscanf(uts.release, "%u.%u.%u", &a, &b, &c);
  major = a, minor = b, build = c;
  return std::string(uts.sysname) + " " + uts.release + " " + uts.version + " " + uts.machine;
}

// What was gathered for one thread. `stack` holds the bytes from `stack_start` upwards and is
// empty when registers or memory could not be read.
struct ThreadRecord {
  pid_t tid = 0;
  CpuContext context;
  std::uint64_t stack_start = 0;
  std::string stack;
};

}  // namespace

// Off x86-64 the result is invalid, which makes write_minidump attach to the crashing thread
// instead of using it.
CpuContext context_from_ucontext(const ucontext_t& uc, const void* fpstate) {
  CpuContext context;
#if defined(__x86_64__)
  const auto* g = uc.uc_mcontext.gregs;
  auto& r = context.regs;
  r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
  r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
  r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
  r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
  r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
  // The kernel packs the selectors into one 64-bit slot, 16 bits each: cs lowest, then gs, then
  // fs.
  const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  r.cs = csgsfs & 0xFFFF;
  r.gs = (csgsfs >> 16) & 0xFFFF;
  r.fs = (csgsfs >> 32) & 0xFFFF;
  context.valid = true;
  if (fpstate) {
    // `fpstate` must have at least sizeof(fpregs) readable bytes.
    std::memcpy(&context.fpregs, fpstate, sizeof(context.fpregs));
    context.has_fpregs = true;
  }
#else
  (void)uc;
  (void)fpstate;
#endif
  return context;
}

std::vector<Mapping> parse_maps(std::string_view text) {
  std::vector<Mapping> maps;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    Mapping m;
    unsigned long long start = 0, end = 0, offset = 0;
    char perms[8] = {};
    int path_at = 0;
    // Only the four stored fields count towards the result; the skipped device and inode and the
    // %n position do not. Lines with fewer than four are ignored.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &path_at) < 4) {
      continue;
    }
    m.start = start, m.end = end, m.offset = offset, m.permissions = perms;
    // `path_at` is where the path begins, so spaces inside it survive. On a line without a path it
    // is the line's end, or 0 if the scan stopped earlier, and the path stays empty.
    if (path_at > 0 && static_cast<std::size_t>(path_at) <= line.size()) m.path = line.substr(path_at);
    while (!m.path.empty() && m.path.back() == ' ') m.path.pop_back();
    maps.push_back(std::move(m));
  }
  return maps;
}

Result write_minidump(const Request& request) {
  Minidump result;
  const pid_t pid = request.pid;
  const std::string maps_text = read_text_file("/proc/" + std::to_string(pid) + "/maps");
  if (maps_text.empty()) {
    return runtime::failure("cannot read the memory map of process " + std::to_string(pid));
  }
  const std::vector<Mapping> maps = parse_maps(maps_text);
  ProcessMemory memory(pid);

  // Stop every thread but the crashing one (which waits in its signal handler) and read them.
  std::vector<ThreadRecord> threads;
  std::vector<pid_t> attached;
  for (pid_t tid : list_threads(pid)) {
    ThreadRecord record;
    record.tid = tid;
    // The signal context shows the registers at the crash; stopping the thread now would show it
    // inside its handler. Without a valid context it is attached like the others.
    if (tid == request.crashing_tid && request.crashing_context.valid) {
      record.context = request.crashing_context;
    } else if (attach(tid)) {
      attached.push_back(tid);
      record.context = read_registers(tid);
    }
    // A thread that could not be attached is still listed, with zeroed registers and no stack.
    threads.push_back(std::move(record));
  }
  for (auto& thread : threads) {
    if (!thread.context.valid) continue;
    const std::uint64_t sp = stack_pointer(thread.context);
    // Finds the mapping that holds the stack pointer; without one, as with a corrupted pointer,
    // the thread keeps its registers but gets no stack.
    const auto mapping = std::find_if(maps.begin(), maps.end(), [&](const Mapping& m) {
      return sp >= m.start && sp < m.end;
    });
    if (mapping == maps.end()) continue;
    // The red zone below the stack pointer may hold live data of a leaf function.
    const std::uint64_t start = std::max<std::uint64_t>(mapping->start, (sp - 128) & ~std::uint64_t{15});
    // Copies upwards, towards the older frames, up to the limit or the end of the mapping. With sp
    // 0x7ffc1238 the start is 0x7ffc11b0, and the default limit ends the copy at 0x7ffd11b0.
    const std::uint64_t end = std::min<std::uint64_t>(mapping->end, start + request.max_stack_bytes);
    std::string bytes(end - start, '\0');
    if (memory.read(start, bytes.data(), bytes.size())) {
      thread.stack_start = start;
      thread.stack = std::move(bytes);
    }
  }
  const std::vector<Module> modules = find_modules(maps, memory);
  // Detaching waits until stacks and modules have been read, so the other threads stay put
  // meanwhile; from here on only the local copies are used.
  for (pid_t tid : attached) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);

  const bool has_exception = request.crashing_tid != 0;
  // Must equal the number of set_stream calls below: five fixed ones and the exception stream.
  const std::uint32_t stream_count = has_exception ? 6 : 5;
  Writer out;
  out.put<std::uint32_t>(kSignature);
  out.put<std::uint32_t>(kVersion);
  out.put<std::uint32_t>(stream_count);
  out.put<std::uint32_t>(32);  // the stream directory follows the header
  out.put<std::uint32_t>(0);   // checksum
  out.put<std::uint32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
  out.put<std::uint64_t>(0);  // flags
  const std::uint32_t directory = out.position();
  // Reserves one 12-byte entry per stream; six streams take 72 bytes, so the data begins at offset
  // 104.
  out.put_zeros(12 * stream_count);
  std::uint32_t stream_index = 0;
  // Fills the next directory entry with type, size and offset. Each call uses up one reserved
  // entry, and one call too many would overwrite the data behind the directory.
  const auto set_stream = [&](std::uint32_t type, std::uint32_t at, std::uint32_t size) {
    const std::uint32_t entry = directory + 12 * stream_index++;
    out.patch<std::uint32_t>(entry, type);
    out.patch<std::uint32_t>(entry + 4, size);
    out.patch<std::uint32_t>(entry + 8, at);
  };

  // Thread contexts and stacks first, so the lists can point at them.
  std::vector<std::uint32_t> context_at(threads.size());
  std::vector<std::uint32_t> stack_at(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    out.align(16);
    context_at[i] = out.position();
    put_context(out, threads[i].context);
    out.align(16);
    stack_at[i] = out.position();
    out.put_bytes(threads[i].stack.data(), threads[i].stack.size());
  }

  // System info.
  std::uint32_t major = 0, minor = 0, build = 0;
  // This call also fills major, minor and build, so it has to come before they are written below.
  const std::uint32_t description_at = out.put_string(system_description(major, minor, build));
  out.align(4);
  const std::uint32_t system_at = out.position();
#if defined(__aarch64__)
  out.put<std::uint16_t>(kArchitectureArm64);
#else
  out.put<std::uint16_t>(kArchitectureAmd64);
#endif
  out.put<std::uint16_t>(0);  // processor level
  out.put<std::uint16_t>(0);  // processor revision
  // The field is one byte: 300 processors are stored as 255, and a failed sysconf, which returns
  // -1, as 1.
  out.put<std::uint8_t>(static_cast<std::uint8_t>(std::min<long>(255, std::max<long>(1, sysconf(_SC_NPROCESSORS_ONLN)))));
  out.put<std::uint8_t>(0);  // product type
  out.put<std::uint32_t>(major);
  out.put<std::uint32_t>(minor);
  out.put<std::uint32_t>(build);
  out.put<std::uint32_t>(kPlatformLinux);
  out.put<std::uint32_t>(description_at);
  out.put<std::uint16_t>(0);
  out.put<std::uint16_t>(0);
  out.put_zeros(24);  // processor information
  set_stream(kSystemInfoStream, system_at, out.position() - system_at);

  // Thread list.
  out.align(4);
  const std::uint32_t thread_list_at = out.position();
  // The count is followed directly by 48-byte entries, so three threads make a stream of 148
  // bytes.
  out.put<std::uint32_t>(static_cast<std::uint32_t>(threads.size()));
  for (std::size_t i = 0; i < threads.size(); ++i) {
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].tid));
    out.put<std::uint32_t>(0);  // suspend count
    out.put<std::uint32_t>(0);  // priority class
    out.put<std::uint32_t>(0);  // priority
    out.put<std::uint64_t>(0);  // thread environment block
    out.put<std::uint64_t>(threads[i].stack_start);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].stack.size()));
    out.put<std::uint32_t>(stack_at[i]);
    out.put<std::uint32_t>(kContextAmd64Size);
    out.put<std::uint32_t>(context_at[i]);
  }
  set_stream(kThreadListStream, thread_list_at, out.position() - thread_list_at);

  // Module list: names and build-id records first.
  std::vector<std::uint32_t> name_at(modules.size());
  std::vector<std::uint32_t> cv_at(modules.size());
  // Size and offset stay 0 for a module without a build id, which tells readers that it has no
  // such record.
  std::vector<std::uint32_t> cv_size(modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    name_at[i] = out.put_string(modules[i].path);
    if (modules[i].build_id) {
      out.align(4);
      cv_at[i] = out.position();
      out.put<std::uint32_t>(kElfCodeViewSignature);
      out.put_bytes(modules[i].build_id->data(), modules[i].build_id->size());
      // The size includes the 4-byte signature: a 20-byte build id gives 24.
      cv_size[i] = out.position() - cv_at[i];
    }
  }
  out.align(4);
  const std::uint32_t module_list_at = out.position();
  out.put<std::uint32_t>(static_cast<std::uint32_t>(modules.size()));
  // Each entry takes 108 bytes, zeroed fields included; readers step through the list by that
  // size.
  for (std::size_t i = 0; i < modules.size(); ++i) {
    out.put<std::uint64_t>(modules[i].base);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(modules[i].end - modules[i].base));
    out.put<std::uint32_t>(0);  // checksum
    out.put<std::uint32_t>(0);  // time stamp
    out.put<std::uint32_t>(name_at[i]);
    out.put_zeros(52);  // version information
    out.put<std::uint32_t>(cv_size[i]);
    out.put<std::uint32_t>(cv_at[i]);
    out.put_zeros(8);   // misc record
    out.put_zeros(16);  // reserved
  }
  set_stream(kModuleListStream, module_list_at, out.position() - module_list_at);

  // Memory list: the stacks.
  out.align(4);
  const std::uint32_t memory_list_at = out.position();
  std::uint32_t ranges = 0;
  // Must count by the same test as the loop below, or the stated number and the entries disagree.
  for (const auto& thread : threads) ranges += thread.stack.empty() ? 0 : 1;
  out.put<std::uint32_t>(ranges);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (threads[i].stack.empty()) continue;
    out.put<std::uint64_t>(threads[i].stack_start);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].stack.size()));
    // Points at the same bytes as the thread list, so each stack is stored once.
    out.put<std::uint32_t>(stack_at[i]);
  }
  set_stream(kMemoryListStream, memory_list_at, out.position() - memory_list_at);

  // The signal, as the exception record.
  if (has_exception) {
    // Index 0 remains if the crashing thread is no longer in the list; the record then refers to
    // the first thread's context.
    std::size_t crashing = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (threads[i].tid == request.crashing_tid) crashing = i;
    }
    out.align(4);
    const std::uint32_t exception_at = out.position();
    out.put<std::uint32_t>(static_cast<std::uint32_t>(request.crashing_tid));
    out.put<std::uint32_t>(0);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(request.signal));
    out.put<std::uint32_t>(static_cast<std::uint32_t>(request.signal_code));
    out.put<std::uint64_t>(0);  // nested record
    out.put<std::uint64_t>(request.fault_address);
    out.put<std::uint32_t>(0);  // parameters
    out.put<std::uint32_t>(0);
    out.put_zeros(15 * 8);
    // With no threads there is no context to point at, and context_at has no element to read.
    out.put<std::uint32_t>(threads.empty() ? 0 : kContextAmd64Size);
    out.put<std::uint32_t>(threads.empty() ? 0 : context_at[crashing]);
    set_stream(kExceptionStream, exception_at, out.position() - exception_at);
  }

  // The memory map as text.
  out.align(4);
  const std::uint32_t maps_at = out.position();
  // The text is the one the modules and stacks were worked out from, so the streams agree with
  // each other.
  out.put_bytes(maps_text.data(), maps_text.size());
  set_stream(kLinuxMapsStream, maps_at, static_cast<std::uint32_t>(maps_text.size()));

  result.thread_count = threads.size();
  result.module_count = modules.size();
  result.bytes = out.take();
  return result;
}

}  // namespace tovrane::minidump
