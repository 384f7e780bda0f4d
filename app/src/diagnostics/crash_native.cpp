/*
 * Gathers facts about the running process from the dynamic loader, the kernel and a few system
 * files, and returns them as JSON or plain values for a report. Frames and modules complement each
 * other: a frame holds an absolute address and perhaps a symbol name, while a module's address
 * range and build id tell which binary that address belongs to. Build ids are read from the ELF
 * notes mapped in memory, not from the files on disk. The functions share no state except the
 * contexts, which are built once and then copied to callers.
 */
#include "diagnostics/crash_native.h"

#include "runtime/executable.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/utils.h"

namespace tovrane::crash {
namespace {

std::string hex_address(std::uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// A name that is not a mangled C++ name, such as that of a C function, comes back unchanged. The
// demangler allocates its result with malloc, so the text is copied and the buffer freed.
std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out) {
    std::string text(out);
    std::free(out);
    return text;
  }
  std::free(out);
  return name;
}

std::string executable_path() {
  std::error_code ec;
  return runtime::reported_executable(ec).string();
}

// Takes the first line that starts with the key and an equals sign and strips its quotes:
// NAME="Example Linux" gives Example Linux. Anchoring at the line start keeps NAME from matching
// PRETTY_NAME. A missing file or key gives an empty string, and the caller then omits the field.
std::string os_release_value(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Runs once per loaded object; returning 0 continues the walk, also for objects that are skipped.
// The range spans the PT_LOAD segments: with a load bias of 0x10000 and segments at 0x0 (0x1000
// bytes) and 0x3000 (0x800 bytes), image_addr is 0x10000 and image_size 0x3800.
int image_callback(dl_phdr_info* info, size_t, void* user) {
  auto* images = static_cast<nlohmann::ordered_json*>(user);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  std::optional<std::string> build_id;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
      high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    } else if (ph.p_type == PT_NOTE && !build_id) {
      // An object can have several note segments, so the search goes on until one of them yields a
      // build id.
      build_id = build_id_from_notes(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
                                     ph.p_memsz);
    }
  }
  // Without a loadable segment low is still at its maximum and high at 0, so there is no range to
  // report.
  if (low >= high) return 0;
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  if (path.empty()) {
    if (images->empty()) path = executable_path();  // the first entry is the program itself
    else return 0;                                    // the vDSO
  }
  nlohmann::ordered_json image = nlohmann::ordered_json::object();
  image["type"] = "elf";
  image["code_file"] = path;
  image["image_addr"] = hex_address(low);
  image["image_size"] = static_cast<std::uint64_t>(high - low);
  if (build_id) {
    image["code_id"] = utils::hex_encode(*build_id);
    image["debug_id"] = debug_id_from_build_id(*build_id);
  }
  images->push_back(std::move(image));
  return 0;
}

}  // namespace

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

nlohmann::ordered_json current_stacktrace(const void* boundary) {
  // backtrace fills the array innermost first and stops at 128 entries, so a deeper stack loses
  // its outermost frames.
  void* addresses[128];
  const int count = backtrace(addresses, 128);
  int first = 0;
  if (boundary) {
    // The boundary frame itself is kept. If it is not found, first stays 0 and nothing is cut.
    for (int i = 0; i < count; ++i) {
      if (addresses[i] == boundary) {
        first = i;
        break;
      }
    }
  }
  const std::string exe = executable_path();
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  // The service wants the outermost frame first.
  for (int i = count - 1; i >= first; --i) {
    nlohmann::ordered_json frame = nlohmann::ordered_json::object();
    frame["instruction_addr"] = hex_address(reinterpret_cast<std::uintptr_t>(addresses[i]));
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_sname) frame["function"] = demangle(info.dli_sname);
      if (info.dli_fname) {
        std::string module = info.dli_fname;
        const bool main_program = module == exe || module.empty();
        if (module.empty()) module = exe;
        frame["package"] = module;
        frame["in_app"] = main_program;
      }
    }
    frames.push_back(std::move(frame));
  }
  nlohmann::ordered_json trace = nlohmann::ordered_json::object();
  trace["frames"] = std::move(frames);
  return trace;
}

nlohmann::ordered_json debug_images() {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  dl_iterate_phdr(&image_callback, &images);
  return images;
}

nlohmann::ordered_json native_contexts() {
  // Built on the first call and kept for the life of the process, so later changes, such as
  // processors going offline, do not show. Initialization of a function-local static is serialized
  // between threads.
  static const nlohmann::ordered_json contexts = [] {
    nlohmann::ordered_json os = nlohmann::ordered_json::object();
    os["type"] = "os";
    os["name"] = "Linux";
    const std::string distribution = os_release_value("NAME");
    const std::string version = os_release_value("VERSION_ID");
    if (!distribution.empty()) os["distribution"] = distribution;
    if (!version.empty()) os["version"] = version;
    utsname uts{};
    if (uname(&uts) == 0) {
      os["kernel_version"] = std::string(uts.release);
      os["build"] = std::string(uts.version);
    }

    nlohmann::ordered_json runtime = nlohmann::ordered_json::object();
    runtime["type"] = "runtime";
    runtime["name"] = "C++";
#ifdef __VERSION__
    runtime["version"] = std::string("g++ ") + __VERSION__;
#endif

    nlohmann::ordered_json device = nlohmann::ordered_json::object();
    device["type"] = "device";
    device["family"] = "Desktop";
#if defined(__x86_64__)
    device["arch"] = "x86_64";
#elif defined(__aarch64__)
    device["arch"] = "arm64";
#endif
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus > 0) device["processor_count"] = cpus;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      // Widened before multiplying, so the product is computed in 64 bits: 4194304 pages of 4096
      // bytes give 17179869184.
      device["memory_size"] = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      // The first match is enough, as the file repeats the line for each processor. Where the
      // kernel prints no such line, cpu_description is left out.
      if (line.rfind("model name", 0) == 0) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          device["cpu_description"] = std::string(utils::trim_unicode_whitespace(line.substr(colon + 1)));
        }
        break;
      }
    }

    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    all["os"] = std::move(os);
    all["runtime"] = std::move(runtime);
    all["device"] = std::move(device);
    return all;
  }();
  return contexts;
}

// Walks records made of a header, a padded name and a padded descriptor. For a record at offset 0
// with a 4-byte name and a 20-byte descriptor, the name is at 12, the descriptor at 16 and the
// next record at 36.
std::optional<std::string> build_id_from_notes(const unsigned char* notes, std::size_t size) {
  std::size_t offset = 0;
  const auto align4 = [](std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); };
  while (offset + sizeof(Elf64_Nhdr) <= size) {
    Elf64_Nhdr header;
    std::memcpy(&header, notes + offset, sizeof header);
    offset += sizeof header;
    const std::size_t name_at = offset;
    const std::size_t desc_at = name_at + align4(header.n_namesz);
    const std::size_t next = desc_at + align4(header.n_descsz);
    // A descriptor reaching past the block ends the search. Since the name lies before it, this
    // also keeps the comparison below inside the block.
    if (desc_at + header.n_descsz > size) break;
    // The name size of 4 counts the terminating zero of "GNU", and the comparison includes it.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name_at, "GNU", 4) == 0 && header.n_descsz > 0) {
      return std::string(reinterpret_cast<const char*>(notes + desc_at), header.n_descsz);
    }
    offset = next;
  }
  return std::nullopt;
}

// Bytes 01 02 03 04 05 06 07 08 become 04030201-0605-0807; the remaining eight keep their order. A
// longer build id, such as one of 20 bytes, loses its tail here, while code_id keeps it whole.
std::string debug_id_from_build_id(std::string_view build_id) {
  unsigned char guid[16] = {};
  std::memcpy(guid, build_id.data(), std::min<std::size_t>(16, build_id.size()));
  std::swap(guid[0], guid[3]);
  std::swap(guid[1], guid[2]);
  std::swap(guid[4], guid[5]);
  std::swap(guid[6], guid[7]);
  const std::string hex = utils::hex_encode(guid, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace tovrane::crash
