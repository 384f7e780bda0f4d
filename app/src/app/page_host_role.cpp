#include "app/page_host_role.h"

#include "page_host/channel/page_messages.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The page module, linked into the executable by page_module.cpp. The main process never maps
// the web engine's libraries: only this role loads the module, and with it the engine.
extern "C" const unsigned char tovrane_pages_module[];
extern "C" const unsigned char tovrane_pages_module_end[];

namespace tovrane {

namespace {

using Entry = int (*)(int argc, char** argv, int fd, double module_load_ms);

std::optional<int> channel_descriptor(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (auto fd = shell::channel::page_host_descriptor(argv[i])) return fd;
  }
  return std::nullopt;
}

// The descriptor is a stream socket whose other end the parent holds, a process of the same
// user: a page host serves its parent and nobody else.
bool channel_is_the_parents(int fd, std::string& why) {
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    why = "the descriptor is not a stream socket";
    return false;
  }
  ucred peer{};
  len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    why = std::string("the socket's peer cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (peer.pid != ::getppid() || peer.uid != ::getuid()) {
    why = "the socket's peer is not this process's parent";
    return false;
  }
  return true;
}

}  // namespace

bool selects_page_host_role(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]).substr(0, shell::channel::kPageHostArgumentPrefix.size()) ==
                       shell::channel::kPageHostArgumentPrefix) {
      return true;
    }
  }
  return false;
}

int run_page_host_role(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const auto fd = channel_descriptor(argc, argv);
  if (!fd) {
    std::fprintf(stderr, "page host: no channel descriptor was given\n");
    return 2;
  }
  ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
  // Ends with the main process, also when that one is killed before it could close the channel.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Started from /proc/self/exe (the running file, also once an update has replaced it), the
  // process would be named "exe" in process lists.
  ::prctl(PR_SET_NAME, "tovrane-pages");
  std::string why;
  if (!channel_is_the_parents(*fd, why)) {
    std::fprintf(stderr, "page host: refused the channel: %s\n", why.c_str());
    return 2;
  }

  // The module goes to an anonymous file of this process only, sealed, and is loaded from there:
  // one shipped file, and a module that always matches the executable it came in.
  const std::size_t size = static_cast<std::size_t>(tovrane_pages_module_end - tovrane_pages_module);
  const int module_fd = ::memfd_create("tovrane-pages", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (module_fd < 0) {
    std::fprintf(stderr, "page host: cannot make the page module's file: %s\n", std::strerror(errno));
    return 4;
  }
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(module_fd, tovrane_pages_module + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "page host: cannot write the page module: %s\n", std::strerror(errno));
      return 4;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fcntl(module_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  const std::string path = "/proc/self/fd/" + std::to_string(module_fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "page host: cannot load the page module: %s\n", ::dlerror());
    return 4;
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "tovrane_page_host_main"));
  if (!entry) {
    std::fprintf(stderr, "page host: the page module has no entry\n");
    return 4;
  }
  const double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return entry(argc, argv, *fd, load_ms);
}

}  // namespace tovrane
