#pragma once
// The updater for this system. The manifest ("version", "notes", "pub_date", "platforms" with
// one {"url", "signature"} per target) is fetched over HTTPS; a newer version's package is
// streamed into a private folder (never held whole in memory) under a size cap, its minisign
// signature checked with the configured key, and only then installed.
//
// The package form on Linux is the program's own self-contained executable: the file the user
// runs (an AppImage or the plain executable) is replaced by the new one in one rename beside it,
// so a failure at any point leaves the old program in place. The process then restarts into
// the new file.
#include "runtime/result.h"
#include "updates/http_fetch.h"
#include "updates/update_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::updates {

inline constexpr std::string_view kLinuxTarget = "linux-x86_64";
inline constexpr std::uint64_t kDefaultMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
// A package download as a whole: about 100 kB/s for a package of 170 MB.
inline constexpr long kDefaultDownloadSeconds = 30 * 60;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string target = std::string(kLinuxTarget);
  std::string current_version;
  // Where private download folders are made; the folder is removed after every run.
  std::filesystem::path work_dir;
  // The executable the install replaces.
  std::filesystem::path install_path;
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  long download_timeout_seconds = kDefaultDownloadSeconds;
  HttpOptions http;
};

struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The update on offer, none when nothing newer is offered, or why the check failed.
using CheckOutcome = runtime::Result<std::optional<FoundUpdate>, UpdateError>;

// A semantic version with an optional leading "v"; none when it is not one.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 as a is older than, equal to or newer than b (build parts ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// The version a package's signature vouches for: the "version:" field of its trusted comment,
// whose fields are separated by tabs ("timestamp:1765000000\tfile:tovrane\tversion:1.14.0").
// The manifest is not signed, so only this binds a package to the version it is offered as.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Reads a manifest: a found update when its version is newer than `current`.
CheckOutcome read_manifest(std::string_view text, std::string_view current, std::string_view target);

class Updater {
 public:
  // Refuses settings without a usable public key or endpoint: nothing can be installed then.
  static runtime::Result<std::shared_ptr<Updater>, UpdateError> create(UpdaterSettings settings);

  const UpdaterSettings& settings() const { return settings_; }

  // Blocking: the manifest from the first endpoint that answers.
  CheckOutcome check() const;

  // Blocking: downloads the package (`on_chunk` per chunk, with the announced total, before the
  // chunk is written), calls `on_finished` once the stream has ended, checks the signature and
  // installs. Only one run at a time in a process; a second is refused at once. Nothing of the
  // download is left on disk afterwards, whatever the outcome. A package is installed only when
  // its signed version is the offered one and newer than the running one.
  runtime::Result<void, UpdateError> download_and_install(
      const FoundUpdate& update, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk,
      const std::function<void()>& on_finished) const;

 private:
  explicit Updater(UpdaterSettings s) : settings_(std::move(s)) {}
  runtime::Result<void, UpdateError> check_signed_version(const FoundUpdate& update) const;
  UpdaterSettings settings_;
};

// Puts `package` in place of `target` in one rename (through a temporary file beside it), as an
// executable; `target` is untouched on any failure.
runtime::Result<void, UpdateError> install_executable(const std::filesystem::path& package,
                                                      const std::filesystem::path& target);

// Removes the private folder of the download under way, if any, at once: a quit ends the
// process without waiting for the download, whose own clean-up would then never run.
void remove_download_in_progress();

// Removes what an interrupted run left (its private download folders under `work_dir`, and the
// half-written copies beside `install_path`), which a killed or quit process cannot clean up
// itself. Call it before any run of this process starts.
void sweep_update_leftovers(const std::filesystem::path& work_dir, const std::filesystem::path& install_path);


}  // namespace tovrane::updates
