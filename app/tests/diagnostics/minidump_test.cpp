/*
 * Checks the minidump writer against a live process: a forked child with three threads is dumped
 * from outside, the bytes are read back with MinidumpReader, and the result is compared with /proc
 * and with this program's own image list. The child is forked without an exec, so it runs the same
 * executable and its build id can be compared with the parent's. The other tests need no child:
 * one asks for a process that is not there, one parses memory map text.
 */
#include "diagnostics/minidump_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "diagnostics/crash_native.h"
#include "diagnostics/minidump_reader.h"

namespace tovrane::minidump {
namespace {

void* sleep_forever(void*) {
  for (;;) pause();
  return nullptr;
}

// A child with two extra threads, waiting; killed when the test ends.
class WaitingChild {
 public:
  // Returns only after the child has reported over the pipe and its threads are visible in /proc,
  // or the wait has run out, so the test must still check the thread count.
  WaitingChild() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      pthread_t a, b;
      pthread_create(&a, nullptr, &sleep_forever, nullptr);
      pthread_create(&b, nullptr, &sleep_forever, nullptr);
      (void)!write(fds[1], "r", 1);
      for (;;) pause();
    }
    // With the parent's own write end closed, the read below ends at end of file if the child dies
    // before it reports, instead of blocking for good.
    close(fds[1]);
    char ready = 0;
    (void)!read(fds[0], &ready, 1);
    close(fds[0]);
    // Wait until both threads show up.
    for (int i = 0; i < 2000 && tasks().size() < 3; ++i) usleep(1000);
  }
  ~WaitingChild() {
    // The test for a positive number matters: kill with -1 would signal every process this user
    // may signal. The waitpid then reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Reads the thread ids afresh from /proc on each call. The main thread is among them, under the
  // process id, so two extra threads make three.
  std::set<std::uint32_t> tasks() const {
    std::set<std::uint32_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
      ids.insert(static_cast<std::uint32_t>(std::stoul(entry.path().filename().string())));
    }
    return ids;
  }
  char state() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text looks like "41 (name) S ...". The name may itself contain parentheses, so the last
    // one is searched for, and the state letter stands two places after it. Unreadable or short
    // text gives '?'.
    const auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
  }

 private:
  pid_t pid_ = -1;
};

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Whether this process may stop and read its children (Yama's "admin only" and "no attach" modes
// forbid it to unprivileged users).
bool may_trace_children() {
  if (geteuid() == 0) return true;
  std::ifstream in("/proc/sys/kernel/yama/ptrace_scope");
  int scope = 0;
  // A file that is absent or holds no number counts as permission. Modes 0 and 1 pass, since mode
  // 1 still lets a process trace its own descendants.
  return !(in >> scope) || scope < 2;
}

TEST(MinidumpWriter, DumpOfAWaitingProcessListsItsThreadsStacksAndModules) {
  if (!may_trace_children()) GTEST_SKIP() << "this system does not allow tracing child processes";
  WaitingChild child;
  ASSERT_GT(child.pid(), 0);
  ASSERT_EQ(child.tasks().size(), 3u);

  Request request;
  request.pid = child.pid();
  const Result result = write_minidump(request);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->bytes.compare(0, 4, "MDMP"), 0);

  test::MinidumpReader dump(result->bytes);
  ASSERT_TRUE(dump.valid());
  const auto threads = dump.threads();
  std::set<std::uint32_t> ids;
  for (const auto& t : threads) {
    ids.insert(t.id);
    EXPECT_EQ(t.context_size, kContextAmd64Size);
    const std::uint64_t rsp = dump.context_rsp(t.context_rva);
    EXPECT_NE(dump.context_rip(t.context_rva), 0u) << t.id;
    EXPECT_GT(t.stack_size, 0u) << t.id;
    // The saved stack must contain the stack pointer: start <= rsp < start + size, checked by this
    // line and the next.
    EXPECT_LE(t.stack_start, rsp);
    EXPECT_GT(t.stack_start + t.stack_size, rsp);
  }
  EXPECT_EQ(ids, child.tasks());
  EXPECT_EQ(threads.front().id, static_cast<std::uint32_t>(child.pid()));  // the main thread first
  EXPECT_FALSE(dump.exception().has_value());
  EXPECT_TRUE(dump.stream(kSystemInfoStream).has_value());
  EXPECT_TRUE(dump.stream(kMemoryListStream).has_value());
  ASSERT_TRUE(dump.stream(kLinuxMapsStream).has_value());

  // The program and the C library are among the modules; the program's build id is its own.
  const auto modules = dump.modules();
  // The child's main module has the path of the running test program, because fork keeps the
  // executable.
  const auto program = std::find_if(modules.begin(), modules.end(), [](const auto& m) { return m.name == self_exe(); });
  ASSERT_NE(program, modules.end());
  const bool has_libc = std::any_of(modules.begin(), modules.end(), [](const auto& m) {
    return m.name.find("libc.so") != std::string::npos;
  });
  EXPECT_TRUE(has_libc);
  const auto own_images = crash::debug_images();
  ASSERT_TRUE(own_images[0].contains("code_id"));
  ASSERT_GT(program->cv_record.size(), 4u);
  EXPECT_EQ(program->cv_record.substr(0, 4), "LEpB");  // the ELF build-id record, little-endian
  std::string code_id;
  // The bytes after the 4-byte signature are turned into hex digits, high half first: 0x4f gives
  // "4" and then "f". The element type is unsigned so that a byte above 127 cannot become a
  // negative index.
  for (unsigned char c : program->cv_record.substr(4)) {
    static constexpr char kHex[] = "0123456789abcdef";
    code_id += kHex[c >> 4];
    code_id += kHex[c & 15];
  }
  EXPECT_EQ(code_id, own_images[0]["code_id"]);

  // The threads were let go: the child is not left stopped.
  EXPECT_NE(child.state(), 't');
  // In /proc, a small t is a stop under a tracer and a capital T a stop by a signal; a waiting
  // child should show neither.
  EXPECT_NE(child.state(), 'T');
}

TEST(MinidumpWriter, ProcessThatDoesNotExistGivesAnError) {
  Request request;
  // 2147483632 still fits a positive pid_t but lies above the highest process id Linux hands out,
  // so no process can have it.
  request.pid = 0x7ffffff0;
  const Result result = write_minidump(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "cannot read the memory map of process " + std::to_string(0x7ffffff0));
}

TEST(MinidumpWriter, MemoryMapLinesParse) {
  // The lines cover a file mapping, a bracketed name after wide padding, an anonymous mapping with
  // no path, and a path with a space and a "(deleted)" ending, which must be kept whole. Offsets
  // are hexadecimal: 00003000 is 0x3000.
  const auto maps = parse_maps(
      "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234   /usr/bin/tovrane\n"
      "7ffd1000-7ffd2000 rw-p 00000000 00:00 0                          [stack]\n"
      "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
      "7f1000000000-7f1000002000 r-xp 00003000 08:01 99 /opt/my lib/libx.so (deleted)\n");
  ASSERT_EQ(maps.size(), 4u);
  EXPECT_EQ(maps[0].start, 0x55d0c0000000u);
  EXPECT_EQ(maps[0].path, "/usr/bin/tovrane");
  EXPECT_EQ(maps[1].path, "[stack]");
  EXPECT_EQ(maps[2].path, "");
  EXPECT_EQ(maps[3].offset, 0x3000u);
  EXPECT_EQ(maps[3].permissions, "r-xp");
  EXPECT_EQ(maps[3].path, "/opt/my lib/libx.so (deleted)");
}

}  // namespace
}  // namespace tovrane::minidump
