/*
 * Looks in a manifest for a newer version, then downloads that version's package, verifies it and
 * swaps it in for the installed executable. Control runs from Updater::create through check, whose
 * FoundUpdate the caller hands to download_and_install; that streams the package into a private
 * folder, checks the signature, then the version it names, and last calls install_executable. A
 * process-wide flag admits one install at a time, and a locked global path lets
 * remove_download_in_progress reach the folder from outside the run. sweep_update_leftovers must
 * come before the first run, since it deletes by name and would take a live folder too.
 */
#include "updates/updater.h"

#include "runtime/ascii.h"

#include "files/appimage.h"
#include "updates/minisign.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace tovrane::updates {

namespace {

std::atomic<bool> g_installing{false};

// Takes plain decimal digits without a leading zero, so "0" passes and "01" does not. The cap of
// 19 digits rules out overflow: 9999999999999999999 is still below 2^64. On failure out may hold
// the digits read so far, so callers must go by the result.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string errno_text(int err) { return std::strerror(err); }

bool write_all(int fd, const char* data, std::size_t len) {
  // write may take fewer bytes than asked, so the loop advances by what was taken. An interrupted
  // call is repeated; a result of zero counts as failure, as it could otherwise loop forever.
  while (len) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// The folder of the download under way, for a quit to remove: one run at a time (InstallSlot).
std::mutex g_folder_mutex;
// Empty when there is nothing to remove; read and written under g_folder_mutex.
std::filesystem::path g_folder_in_use;

// A folder only this user can enter, removed with everything in it when the run ends, or by
// remove_download_in_progress when the process ends first.
struct PrivateFolder {
  std::filesystem::path path;
  explicit PrivateFolder(std::filesystem::path p) : path(std::move(p)) {
    std::lock_guard lock(g_folder_mutex);
    g_folder_in_use = path;
  }
  // A copy's destructor would delete the folder while the original still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    // Held through the removal, so a quit in remove_download_in_progress waits instead of deleting
    // the same tree at the same time.
    std::lock_guard lock(g_folder_mutex);
    if (g_folder_in_use == path) g_folder_in_use.clear();
    // Filesystem errors are dropped here, since a destructor must not throw; a later
    // sweep_update_leftovers can retry what stayed behind.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct InstallSlot {
  bool held = false;
  // exchange returns the old flag, so of two racing runs exactly one sees false and holds the
  // slot. The loser must leave the flag alone in its destructor, or it would open the slot while
  // the winner is still at work.
  InstallSlot() { held = !g_installing.exchange(true); }
  ~InstallSlot() {
    if (held) g_installing.store(false);
  }
};

}  // namespace

std::optional<std::string> signed_version(std::string_view comment) {
  while (!comment.empty()) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The label "version:" is eight characters long. An empty value after it is returned as it is,
    // and parse_semver then refuses it.
    if (field.rfind("version:", 0) == 0) return std::string(field.substr(8));
    comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
  }
  return std::nullopt;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // The build part is cut before the hyphen is looked for, so the hyphen in "1.2.3+a-b" starts no
  // pre-release. "v1.4.0-rc.2+7" becomes 1.4.0 with pre "rc.2".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release is newer than its pre-releases
  if (b.pre.empty()) return -1;
  // Dot-separated identifiers: numbers numerically and below words, words by bytes.
  std::string_view x = a.pre, y = b.pre;
  while (!x.empty() && !y.empty()) {
    const auto xd = x.find('.'), yd = y.find('.');
    const std::string_view xi = x.substr(0, xd), yi = y.substr(0, yd);
    std::uint64_t xn = 0, yn = 0;
    const bool xnum = parse_number(xi, xn) || xi == "0", ynum = parse_number(yi, yn) || yi == "0";
    // For "rc.2" against "rc.10" the words are equal, then 2 < 10 gives -1; by bytes "10" would
    // come first.
    if (xnum && ynum && xn != yn) return xn < yn ? -1 : 1;
    if (xnum != ynum) return xnum ? -1 : 1;
    if (!xnum && xi != yi) return xi < yi ? -1 : 1;
    x = xd == std::string_view::npos ? std::string_view() : x.substr(xd + 1);
    y = yd == std::string_view::npos ? std::string_view() : y.substr(yd + 1);
  }
  // The identifiers both sides share are equal here, so the side with some left over is newer:
  // "rc" comes before "rc.1".
  if (x.empty() && y.empty()) return 0;
  return x.empty() ? -1 : 1;
}

CheckOutcome read_manifest(std::string_view text, std::string_view current, std::string_view target) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return runtime::failure(UpdateError("the update manifest is not valid JSON"));
  if (!m.contains("version") || !m["version"].is_string()) return runtime::failure(UpdateError("the update manifest has no version"));
  const std::string version = m["version"].get<std::string>();
  const auto offered = parse_semver(version);
  const auto running = parse_semver(current);
  if (!offered) return runtime::failure(UpdateError(fmt::format("the update manifest's version is not a semantic version: {}", version)));
  // Returning before the platforms are read means that a manifest with nothing newer is no error,
  // even if it lacks this target. A running version that does not parse cannot be compared and
  // also yields no update.
  if (!running || compare_semver(*offered, *running) <= 0) return std::optional<FoundUpdate>{};
  FoundUpdate found;
  found.version = version;
  found.current_version = std::string(current);
  if (m.contains("notes") && m["notes"].is_string()) found.notes = m["notes"].get<std::string>();
  if (m.contains("pub_date") && m["pub_date"].is_string()) found.date = m["pub_date"].get<std::string>();
  // The choice yields a temporary copy, which the reference keeps alive to the end of the
  // function. It is const, so operator[] cannot add a missing key and needs the contains test
  // before it.
  const auto& platforms = m.contains("platforms") ? m["platforms"] : nlohmann::json();
  if (!platforms.is_object() || !platforms.contains(std::string(target)) || !platforms[std::string(target)].is_object())
    return runtime::failure(UpdateError(fmt::format("the update manifest has no package for the platform {}", target)));
  const auto& entry = platforms[std::string(target)];
  if (!entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    return runtime::failure(UpdateError(fmt::format("the update manifest's entry for {} lacks its url or signature", target)));
  found.url = entry["url"].get<std::string>();
  found.signature = entry["signature"].get<std::string>();
  return std::optional<FoundUpdate>(std::move(found));
}

runtime::Result<std::shared_ptr<Updater>, UpdateError> Updater::create(UpdaterSettings settings) {
  // Parsed here only to refuse a bad key early; the settings keep the text, which is what
  // verify_minisign_file is given.
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return runtime::failure(key.error());
  std::vector<std::string> endpoints;
  for (const auto& e : settings.endpoints) {
    // Entries that are blank after trimming are dropped, so a list of nothing but spaces counts as
    // having no endpoint.
    std::string t(ascii::trim(e));
    if (!t.empty()) endpoints.push_back(std::move(t));
  }
  if (endpoints.empty()) return runtime::failure(UpdateError("the updater has no endpoint"));
  settings.endpoints = std::move(endpoints);
  if (settings.work_dir.empty()) return runtime::failure(UpdateError("the updater has no folder to download into"));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Updater>(new Updater(std::move(settings)));
}

CheckOutcome Updater::check() const {
  HttpOptions http = settings_.http;
  // Zero is replaced by 30 seconds, a limit handed to the fetch from each endpoint in turn.
  if (http.total_timeout_seconds == 0) http.total_timeout_seconds = 30;
  std::optional<UpdateError> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto fetched = fetch_text(endpoint, kMaxManifestBytes, http);
    if (!fetched) {
      last = fetched.error();
      continue;
    }
    // The first endpoint that answers settles the check: a bad manifest is returned as an error
    // and later endpoints are not asked. Only a failed fetch moves on to the next.
    return read_manifest(*fetched, settings_.current_version, settings_.target);
  }
  return runtime::failure(last.value_or(UpdateError("the updater has no endpoint")));
}

runtime::Result<void, UpdateError> Updater::download_and_install(
    const FoundUpdate& update, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_finished) const {
  // Refusals that need no network come first: nothing is fetched or written for them.
  if (auto https = require_https(update.url); !https) return https;
  // Declared before the folder and so destroyed after it: the next run cannot enter until this
  // one's folder has been dealt with, which is why a single g_folder_in_use is enough.
  InstallSlot slot;
  if (!slot.held) return runtime::failure(UpdateError("another update is already being installed"));

  std::error_code ec;
  const auto base = settings_.work_dir / "updates";
  // An error here is not reported by itself; without the folder, mkdtemp fails below and supplies
  // the reason.
  std::filesystem::create_directories(base, ec);
  ::chmod(base.c_str(), 0700);
  // mkdtemp replaces the six X characters in place, so afterwards this string is the real path.
  std::string pattern = (base / "download-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return runtime::failure(UpdateError("the download folder could not be made: " + errno_text(errno)));
  PrivateFolder folder(pattern);
  const auto package = folder.path / "package";
  // O_EXCL and O_NOFOLLOW insist on a new file: an existing name or a link gives an error instead
  // of being written through.
  const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return runtime::failure(UpdateError("the package file could not be made: " + errno_text(errno)));

  bool write_failed = false;
  HttpOptions http = settings_.http;
  http.total_timeout_seconds = settings_.download_timeout_seconds;
  auto downloaded = download_stream(update.url, settings_.max_package_bytes, http,
                                    [&](const char* data, std::size_t len, std::optional<std::uint64_t> total) {
                                      if (on_chunk) on_chunk(len, total);
                                      if (!write_all(fd, data, len)) {
                                        write_failed = true;
                                        return false;
                                      }
                                      return true;
                                    });
  // A delayed disk error may show up first at fsync, so its result counts as much as a failed
  // write.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!downloaded) return downloaded;
  if (write_failed || !synced) return runtime::failure(UpdateError("the package could not be written to disk"));
  // Tells of the end of the download, not of success: the signature, the version or the install
  // may still fail.
  if (on_finished) on_finished();
  if (auto verified = verify_minisign_file(package, update.signature, settings_.pubkey); !verified)
    return verified;
  // Has to follow the signature check, because the version is read from the signature's trusted
  // comment.
  if (auto checked = check_signed_version(update); !checked) return checked;
  return install_executable(package, settings_.install_path);
}

runtime::Result<void, UpdateError> Updater::check_signed_version(const FoundUpdate& update) const {
  // The signature has verified, so its trusted comment is the publisher's own word.
  auto parsed = parse_minisign_signature(update.signature);
  if (!parsed) return runtime::failure(UpdateError("signature verification failed", parsed.error()));
  const auto version = signed_version(parsed->trusted_comment);
  if (!version) return runtime::failure(UpdateError("the package's signature names no version"));
  const auto signed_semver = parse_semver(*version);
  const auto offered = parse_semver(update.version);
  const auto running = parse_semver(settings_.current_version);
  // Compared as versions, not as text, so a signed "v1.14.0" matches an offered "1.14.0". A
  // package signed as 1.14.0 but offered as 2.0.0 is refused.
  if (!signed_semver || !offered || compare_semver(*signed_semver, *offered) != 0)
    return runtime::failure(
        UpdateError(fmt::format("the package is signed as version {}, not the offered {}", *version, update.version)));
  // Repeats read_manifest's test with the signed version, and takes the running version from the
  // settings because update comes from the caller. An equal version is refused, as is any package
  // when the running version does not parse.
  if (!running || compare_semver(*signed_semver, *running) <= 0)
    return runtime::failure(UpdateError(
        fmt::format("the package's version {} is not newer than the running {}", *version, settings_.current_version)));
  return {};
}

runtime::Result<void, UpdateError> install_executable(const std::filesystem::path& package,
                                                      const std::filesystem::path& target) {
  const int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return runtime::failure(UpdateError("the package could not be read: " + errno_text(errno)));
  char magic[4] = {};
  // A file shorter than four bytes fails here as well.
  const bool elf = ::read(in, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  if (!elf) {
    ::close(in);
    return runtime::failure(UpdateError("InvalidUpdaterFormat: the package is not an executable for this system"));
  }
  ::lseek(in, 0, SEEK_SET);
  // The copy is made in the target's own folder because rename cannot cross filesystems. A bare
  // file name has no parent, hence ".".
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(in);
    return runtime::failure(UpdateError(fmt::format("the new version could not be written beside {}: {}",
                                                    target.filename().string(), errno_text(err))));
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      err = errno;
      break;
    }
  }
  ::close(in);
  // mkostemp creates the file with mode 0600, so it needs its execute bits before it takes the
  // target's name.
  if (ok && ::fchmod(out, 0755) != 0) ok = false, err = errno;
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (ok && ::fsync(out) != 0) ok = false, err = errno;
  ::close(out);
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    return runtime::failure(UpdateError(fmt::format("the new version could not be put in place: {}", errno_text(err))));
  }
  // Syncing the folder makes the new name last through a power loss. A failure is ignored, as the
  // new file is already in place.
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return {};
}

void remove_download_in_progress() {
  std::lock_guard lock(g_folder_mutex);
  if (g_folder_in_use.empty()) return;
  // The run itself may go on with the file it has open; the process is about to end.
  std::error_code ec;
  std::filesystem::remove_all(g_folder_in_use, ec);
  // Cleared so that a second call does nothing. The run's own destructor may still call
  // remove_all, which does not treat a missing folder as an error.
  g_folder_in_use.clear();
}

void sweep_update_leftovers(const std::filesystem::path& work_dir, const std::filesystem::path& install_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto starts_with = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
  for (fs::directory_iterator it(work_dir / "updates", ec), end; !ec && it != end; it.increment(ec)) {
    if (!starts_with(it->path().filename().string(), "download-")) continue;
    // Kept apart from ec, which ends the loop: one folder that cannot be removed must not stop the
    // others.
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
  // Only the names install_executable makes, and only plain files: a link of that name may
  // point anywhere.
  const auto dir = install_path.parent_path().empty() ? fs::path(".") : install_path.parent_path();
  const std::string prefix = "." + install_path.filename().string() + ".update-";
  ec.clear();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkostemp fills in six characters: for an install path ending in "tovrane" the prefix
    // ".tovrane.update-" has 16, so a match has 22.
    if (name.size() != prefix.size() + 6 || !starts_with(name, prefix)) continue;
    std::error_code st;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), st))) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace tovrane::updates
