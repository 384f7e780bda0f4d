#include "settings/settings_store.h"

#include "json/utf8.h"
#include "json/json.h"
#include "logging/logging.h"
#include "settings/settings_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tovrane::settings {
namespace {

namespace fs = std::filesystem;

std::atomic<testing::WriteFunction> g_write_function{nullptr};
std::atomic<unsigned> g_temp_counter{0};

std::string os_error_text(int error) { return std::strerror(error); }

std::ptrdiff_t do_write(int fd, const void* data, std::size_t size) {
  if (auto f = g_write_function.load()) return f(fd, data, size);
  return ::write(fd, data, size);
}

// The whole file as UTF-8 text, or the error's text.
Expected<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Expected<std::string>::failure(os_error_text(errno));
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Expected<std::string>::failure(os_error_text(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8::is_valid(content)) {
    return Expected<std::string>::failure("stream did not contain valid UTF-8");
  }
  return content;
}

// Writes `bytes` as the new content of `path`: a temporary sibling is written, flushed to disk
// and renamed over the file, so the file is at every moment either the old or the new content.
SaveResult write_file_replacing(const fs::path& path, std::string_view bytes) {
  // Write through a link to the file it names, as an in-place write would.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }

  // Refuse exactly where writing in place would have refused (a read-only file, a directory),
  // and keep the file's permissions.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists) {
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return os_error_text(errno);
    ::close(probe);
  }

  const fs::path temp = target.parent_path() /
                        ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                         "-" + std::to_string(g_temp_counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  auto abandon = [&](int error) -> SaveResult {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error_text(error);
  };
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);

  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::ptrdiff_t n = do_write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) return abandon(EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return os_error_text(error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return os_error_text(error);
  }
  // Make the rename itself durable; the new content is in place either way.
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace

SettingsManager::SettingsManager(std::filesystem::path settings_path, AppSettings settings,
                                 bool persistence_enabled)
    : settings_path_(std::move(settings_path)),
      shared_(std::make_shared<Shared>()),
      persistence_enabled_(persistence_enabled) {
  shared_->settings = std::move(settings);
}

AppSettings SettingsManager::copy() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return clone_app_settings(shared_->settings);
}

void SettingsManager::replace(AppSettings settings) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->settings = std::move(settings);
}

float storable_daily_work_limit_hours(float hours) {
  if (std::isnan(hours)) return AppSettings{}.daily_work_limit_hours;
  if (std::isinf(hours)) return hours > 0 ? FLT_MAX : -FLT_MAX;
  return hours;
}

SaveResult persist_settings(const std::filesystem::path& path, const AppSettings& settings) {
  log::debug(kSettingsLogTarget, "Persisting settings to disk", {{"path", path.string()}});
  const std::string bytes = write_settings_pretty(settings);
  return write_file_replacing(path, bytes);
}

SaveResult persist_settings_if_readable(const SettingsManager& store, const AppSettings& settings) {
  if (!store.persistence_enabled()) {
    log::debug(kSettingsLogTarget, "Skipping settings persistence: on-disk settings are unreadable",
               {{"path", store.settings_path().string()}});
    return std::nullopt;
  }
  return persist_settings(store.settings_path(), settings);
}

Expected<SettingsManager> load_settings(const std::filesystem::path& data_dir) {
  using Out = Expected<SettingsManager>;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return Out::failure(ec.message());
  log::debug(kSettingsLogTarget, "Ensured settings directory exists", {{"dir", data_dir.string()}});

  const fs::path path = data_dir / kSettingsFileName;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there counts as missing. Any other failure to examine it
    // (permissions, a link loop, an I/O error) must not lead to defaults written over it.
    if (errno != ENOENT) return Out::failure(os_error_text(errno));
    AppSettings defaults = default_app_settings();
    if (auto error = persist_settings(path, defaults)) return Out::failure(*error);
    log::info(kSettingsLogTarget, "Created default settings file with defaults", {{"path", path.string()}});
    return SettingsManager(path, std::move(defaults), true);
  }

  auto text = read_text_file(path);
  if (!text) return Out::failure(text.error());

  auto document = json::parse(*text);
  if (!document) return Out::failure("Failed to parse settings JSON: " + document.error().message);
  const nlohmann::json& root = *document;
  const bool has_onboarding_key =
      root.is_object() && (root.contains("onboardingCompleted") || root.contains("onboarding_completed"));

  log::debug(kSettingsLogTarget, "Reading settings file", {{"path", path.string()}});
  auto again = read_text_file(path);
  if (!again) return Out::failure(again.error());
  auto parsed = parse_settings_text(*again);
  if (!parsed) return Out::failure("Failed to parse settings: " + parsed.error().message);
  AppSettings settings = std::move(parsed).value();
  settings.daily_work_limit_hours = storable_daily_work_limit_hours(settings.daily_work_limit_hours);
  log::info(kSettingsLogTarget, "Loaded settings from disk", {{"path", path.string()}});

  if (!has_onboarding_key && !settings.onboarding_completed) {
    settings.onboarding_completed = true;
    if (auto error = persist_settings(path, settings)) return Out::failure(*error);
    log::info(kSettingsLogTarget, "Marked onboarding as completed for legacy user (field was missing)");
  }
  return SettingsManager(path, std::move(settings), true);
}

SettingsManager fallback_settings_manager(const std::filesystem::path& data_dir, std::string_view cause) {
  const fs::path path = data_dir / kSettingsFileName;
  log::warn(kSettingsLogTarget,
            "Settings state is unreadable at startup; continuing with default in-memory settings, "
            "without persisting, and leaving the existing file untouched",
            {{"path", path.string()}, {"cause", std::string(cause)}});
  return SettingsManager(path, default_app_settings(), false);
}

SettingsManager init_settings_manager(const std::filesystem::path& data_dir) {
  auto loaded = load_settings(data_dir);
  if (loaded) return std::move(*loaded);
  return fallback_settings_manager(data_dir, loaded.error());
}

AppSettings current_settings(const SettingsManager& store) { return store.copy(); }

AppSettings current_settings(GuardedSettingsStore& settings) {
  auto guard = settings.lock();
  return current_settings(guard.store());
}

namespace testing {
void set_persist_write_function(WriteFunction write) { g_write_function.store(write); }
}  // namespace testing

}  // namespace tovrane::settings
