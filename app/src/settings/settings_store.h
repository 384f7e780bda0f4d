#pragma once
// The settings store: the one in-memory AppSettings record behind its own lock, and its file
// "settings.json" in the application data directory.
//
// Two locks guard the settings. The application state holds the store behind the outer one
// (GuardedSettingsStore below); the store keeps the record behind its own. Where both are
// taken, the outer one comes first. Writers hold the outer lock from writing a record's file
// until the record is stored, so saves never overlap and a later one never lands before an
// earlier one; they run off the runtime's worker, since a write may wait on a slow disk. A
// record comes into force only once its file is written: a save that fails leaves in force the
// record that is on disk. The store's own lock is never held across a write, and readers take
// only that one, so a slow save holds up no reader (who reads the record in force until then).
#include "settings/settings.h"
#include "runtime/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovrane::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsLogTarget = "tovrane_lib::settings";

class SettingsManager {
 public:
  SettingsManager(std::filesystem::path settings_path, AppSettings settings, bool persistence_enabled);

  // The data directory joined with "settings.json"; never changes.
  const std::filesystem::path& settings_path() const { return settings_path_; }
  // False when the file on disk was unusable at start-up: then nothing is ever written.
  bool persistence_enabled() const { return persistence_enabled_; }

  // A copy of the record, taken under the store's own lock.
  AppSettings copy() const;
  // Replaces the whole record under the store's own lock.
  void replace(AppSettings settings);
  // Runs `f` on the record with the store's own lock held for the whole call.
  template <class F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return std::forward<F>(f)(shared_->settings);
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    AppSettings settings;
  };
  std::filesystem::path settings_path_;
  std::shared_ptr<Shared> shared_;
  bool persistence_enabled_;
};

// Loads the store at start-up; on any failure falls back to defaults without persistence.
SettingsManager init_settings_manager(const std::filesystem::path& data_dir);
// Loads (or creates) "settings.json" in the data directory, with persistence on.
runtime::Result<SettingsManager> load_settings(const std::filesystem::path& data_dir);
// Defaults in memory, persistence off; touches nothing on disk.
SettingsManager fallback_settings_manager(const std::filesystem::path& data_dir, std::string_view cause);

// Writes the whole record, pretty-printed, as the file's new content. The bytes go to a
// temporary sibling that is flushed to disk and then renamed over the file, so a crash or a
// full disk never leaves a half-written "settings.json" behind.
runtime::Status persist_settings(const std::filesystem::path& path, const AppSettings& settings);
// persist_settings to the store's path, or nothing at all when persistence is off.
runtime::Status persist_settings_if_readable(const SettingsManager& store, const AppSettings& settings);

// A dailyWorkLimitHours that is not finite cannot be written (JSON has no such number) and
// would make the next start find the file unreadable; the store keeps the nearest finite value
// instead (the largest float of the same sign; the default for a NaN).
float storable_daily_work_limit_hours(float hours);

// The one way to read settings: a deep copy, taken under the store's own lock.
AppSettings current_settings(const SettingsManager& store);

// The store behind the application state's settings lock.
class GuardedSettingsStore {
 public:
  explicit GuardedSettingsStore(SettingsManager store) : store_(std::move(store)) {}

  // Holds the application state's settings lock for as long as it lives.
  class Guard {
   public:
    SettingsManager& store() { return *store_; }
    SettingsManager* operator->() { return store_; }

   private:
    friend class GuardedSettingsStore;
    Guard(std::mutex& m, SettingsManager& s) : lock_(m), store_(&s) {}
    std::unique_lock<std::mutex> lock_;
    SettingsManager* store_;
  };

  // The writers' lock: taken to store a record and held until its file write has ended.
  Guard lock() { return Guard(mutex_, store_); }
  // The store for readers, who need not wait for a writer's file write: the store's own lock
  // keeps every read whole.
  const SettingsManager& reader() const { return store_; }
  // Waits for a save under way to end: a quit calls it before the process ends.
  void finish_saves() { (void)lock(); }

 private:
  std::mutex mutex_;
  SettingsManager store_;
};

// A copy of the record, without waiting for a writer.
AppSettings current_settings(const GuardedSettingsStore& settings);

namespace testing {
// Replaces the write(2) call of the file writes, persist_settings among them, to show how a
// failed write behaves. Pass nullptr to restore the real one.
using WriteFunction = std::ptrdiff_t (*)(int fd, const void* data, std::size_t size);
void set_persist_write_function(WriteFunction write);
}  // namespace testing

}  // namespace tovrane::settings
