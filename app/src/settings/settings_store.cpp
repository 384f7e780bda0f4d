/*
 * The current settings are held in memory behind a mutex and kept on disk as one JSON file. At
 * startup the file is created with defaults, or read, checked and if needed updated once; if any
 * of that fails, the program runs on defaults with persistence switched off, so that later saves
 * through the guarded path do not overwrite a file that could not be read. Changing the memory and
 * writing the file are separate steps, and callers need both for a change to last.
 */
#include "settings/settings_store.h"

#include "runtime/utf8.h"
#include "json/json.h"
#include "logging/logging.h"
#include "files/files.h"
#include "settings/settings_json.h"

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

std::string os_error_text(int error) { return std::strerror(error); }

// The whole file as UTF-8 text, or the error's text. The file may be a link the user made to a
// settings file kept elsewhere; what it names must still be a regular file.
runtime::Result<std::string> read_text_file(const fs::path& path) {
  files::ReadResult read = files::read_file(path, files::Links::Follow);
  if (!read) return runtime::Result<std::string>::failure(read.error().text);
  if (!utf8::is_valid(read.value())) {
    return runtime::Result<std::string>::failure("stream did not contain valid UTF-8");
  }
  return std::move(read.value());
}

// Writes `bytes` as the new content of `path`, through a link to the file it names as an
// in-place write would. Once the new content is in place the save has succeeded, whether or
// not the directory could be flushed after it.
runtime::Status write_file_replacing(const fs::path& path, std::string_view bytes) {
  const files::WriteStatus written = files::write_file(path, bytes, {files::Links::Follow, 0666});
  if (written || written.error().step == files::WriteStep::SyncDirectory) return runtime::success();
  return runtime::failure(written.error().text);
}

}  // namespace

// The record and its mutex sit together in a shared block, so a manager can be returned by value
// although a mutex cannot be moved.
SettingsManager::SettingsManager(std::filesystem::path settings_path, AppSettings settings,
                                 bool persistence_enabled)
    : settings_path_(std::move(settings_path)),
      shared_(std::make_shared<Shared>()),
      persistence_enabled_(persistence_enabled) {
  shared_->settings = std::move(settings);
}

// The lock is held while the copy is made, so the caller gets a consistent snapshot that later
// replacements do not alter.
AppSettings SettingsManager::copy() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return clone_app_settings(shared_->settings);
}

// Swaps the whole record in memory and writes nothing to disk. The lock covers this assignment
// alone, so a copy, edit and replace sequence is not atomic.
void SettingsManager::replace(AppSettings settings) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->settings = std::move(settings);
}

// JSON has no spelling for NaN or the infinities, so they are made finite: NaN becomes the default
// 8 hours and an infinity the largest float of its sign. Finite values pass unchanged, zero and
// negative ones included.
float storable_daily_work_limit_hours(float hours) {
  if (std::isnan(hours)) return AppSettings{}.daily_work_limit_hours;
  if (std::isinf(hours)) return hours > 0 ? FLT_MAX : -FLT_MAX;
  return hours;
}

runtime::Status persist_settings(const std::filesystem::path& path, const AppSettings& settings) {
  log::debug(kSettingsLogTarget, "Persisting settings to disk", {{"path", path.string()}});
  const std::string bytes = write_settings_pretty(settings);
  return write_file_replacing(path, bytes);
}

// A skipped write is reported as success, so a change can still take effect in memory for this
// session. Success therefore does not prove that the file holds the settings.
runtime::Status persist_settings_if_readable(const SettingsManager& store, const AppSettings& settings) {
  if (!store.persistence_enabled()) {
    log::debug(kSettingsLogTarget, "Skipping settings persistence: on-disk settings are unreadable",
               {{"path", store.settings_path().string()}});
    return runtime::success();
  }
  return persist_settings(store.settings_path(), settings);
}

runtime::Result<SettingsManager> load_settings(const std::filesystem::path& data_dir) {
  using Out = runtime::Result<SettingsManager>;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return Out::failure(ec.message());
  log::debug(kSettingsLogTarget, "Ensured settings directory exists", {{"dir", data_dir.string()}});

  const fs::path path = data_dir / kSettingsFileName;

  // The status call follows links, so a link whose target does not exist counts as a missing file
  // too.
  std::error_code looked;
  (void)fs::status(path, looked);
  if (looked) {
    // Only a file that is not there counts as missing. Any other failure to examine it
    // (permissions, a link loop, an I/O error) must not lead to defaults written over it.
    if (looked != std::errc::no_such_file_or_directory) return Out::failure(os_error_text(looked.value()));
    AppSettings defaults = default_app_settings();
    if (auto saved = persist_settings(path, defaults); !saved) return Out::failure(saved.error());
    log::info(kSettingsLogTarget, "Created default settings file with defaults", {{"path", path.string()}});
    return SettingsManager(path, std::move(defaults), true);
  }

  auto text = read_text_file(path);
  if (!text) return Out::failure(text.error());

  auto document = json::parse(*text);
  if (!document) return Out::failure("Failed to parse settings JSON: " + document.error().message);
  const nlohmann::json& root = *document;
  // This must be asked of the raw document: after the typed read, an absent key and an explicit
  // false both give false. A root in array form has no keys and counts as lacking it.
  const bool has_onboarding_key =
      root.is_object() && (root.contains("onboardingCompleted") || root.contains("onboarding_completed"));

  log::debug(kSettingsLogTarget, "Reading settings file", {{"path", path.string()}});
  auto again = read_text_file(path);
  if (!again) return Out::failure(again.error());
  auto parsed = parse_settings_text(*again);
  if (!parsed) return Out::failure("Failed to parse settings: " + parsed.error().message);
  AppSettings settings = std::move(parsed).value();
  // Done before the record can be saved below or handed out.
  settings.daily_work_limit_hours = storable_daily_work_limit_hours(settings.daily_work_limit_hours);
  log::info(kSettingsLogTarget, "Loaded settings from disk", {{"path", path.string()}});

  // A file without the key gets true and is saved, so the key is found at the next start and this
  // step is skipped. An explicit false stays false. If the save fails, the whole load fails.
  if (!has_onboarding_key && !settings.onboarding_completed) {
    settings.onboarding_completed = true;
    if (auto saved = persist_settings(path, settings); !saved) return Out::failure(saved.error());
    log::info(kSettingsLogTarget, "Marked onboarding as completed for legacy user (field was missing)");
  }
  return SettingsManager(path, std::move(settings), true);
}

// The final false is what keeps persist_settings_if_readable away from the file; the path is still
// kept for log messages.
SettingsManager fallback_settings_manager(const std::filesystem::path& data_dir, std::string_view cause) {
  const fs::path path = data_dir / kSettingsFileName;
  log::warn(kSettingsLogTarget,
            "Settings state is unreadable at startup; continuing with default in-memory settings, "
            "without persisting, and leaving the existing file untouched",
            {{"path", path.string()}, {"cause", std::string(cause)}});
  return SettingsManager(path, default_app_settings(), false);
}

// Has no failure result: any load error turns into the in-memory fallback, with the error text
// logged as the cause.
SettingsManager init_settings_manager(const std::filesystem::path& data_dir) {
  auto loaded = load_settings(data_dir);
  if (loaded) return std::move(*loaded);
  return fallback_settings_manager(data_dir, loaded.error());
}

AppSettings current_settings(const SettingsManager& store) { return store.copy(); }

AppSettings current_settings(const GuardedSettingsStore& settings) { return current_settings(settings.reader()); }

namespace testing {
// An empty function is passed on as a null pointer, not as a callable with nothing in it. The hook
// is set in the files layer, not on one manager.
void set_persist_write_function(WriteFunction write) {
  if (write) files::testing::set_write_function(write);
  else files::testing::set_write_function(nullptr);
}
}  // namespace testing

}  // namespace tovrane::settings
