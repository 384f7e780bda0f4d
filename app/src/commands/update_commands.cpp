/*
 * Serves the page's update commands: checking for an update, installing it, reporting it in the
 * tray, and keeping the reminder about a pending one. Checking and installing obtain an Updater
 * from the updater service and run its slow calls on the blocking pool, with failures folded into
 * the result object instead of rejecting the command. What is known about an available update is
 * held in AppState's update_finding and in the tray item, both set by report_update_to_tray and
 * read back by update_status. Most paths first look at the services' updater flag and do nothing
 * further when it is off.
 */
#include "commands/update_commands.h"

#include "commands/groups.h"
#include "logging/logging.h"
#include "settings/languages.h"
#include "settings/settings_update_reminder.h"
#include "surfaces/page_events.h"
#include "updates/network_diagnostics.h"
#include "updates/update_tray_item.h"
#include "updates/updater_service.h"

namespace tovrane::json {
// The page's description of an install stage, read from its object or array form.
template <>
struct Codec<updates::UpdateInstallAnalyticsPayload> {
  // read_any takes the value whole, whichever of the two forms it has, and leaves telling them
  // apart to read_install_payload. The move below needs a filled result, so it depends on fail not
  // returning.
  static void read(Source& s, updates::UpdateInstallAnalyticsPayload& v) {
    auto read = updates::read_install_payload(s.read_any());
    if (!read) fail(read.error());
    v = std::move(*read);
  }
  // Writes null whatever the payload holds; in this file the type is only used as an argument
  // coming from the page.
  static void write(Writer& w, const updates::UpdateInstallAnalyticsPayload&) { w.write_null(); }
};
}  // namespace tovrane::json

namespace tovrane::commands {

namespace {

constexpr std::string_view kUpdateCommandsTarget = "tovrane_lib::commands::updates";
using oj = nlohmann::ordered_json;


// Keeps a missing value in the event as an explicit null, so the property is present either way.
nlohmann::json plain(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// Accepts a null state or missing settings and falls back to kFallbackLocale, so the tray can be
// given a text language before either exists.
std::string locale_of(AppState* state) {
  if (!state || !state->settings) return std::string(settings::kFallbackLocale);
  return settings::current_settings(*state->settings).locale;
}

using ObtainOutcome = runtime::Result<std::shared_ptr<updates::Updater>, updates::UpdateError>;

ObtainOutcome obtain(const AppHandle& app) { return app.services().updater_service->obtain(); }

}  // namespace

// Tells whether a window is showing that an update reminder should take into account, and which
// one. The three fixed labels are tried first, in order, and the first visible one wins: with both
// "prebreak" and an overlay showing, the answer names "prebreak".
updates::UpdateReminderContext update_reminder_context(const shell::ShellHost& shell) {
  auto visible = [&](std::string_view label) {
    // A window that does not exist, or whose visibility cannot be read, counts as not visible, so
    // a failed query cannot hold a reminder back.
    if (!shell.has_window(label)) return false;
    auto v = shell.is_visible(label);
    return v && v.value();
  };
  for (const char* label : {"onboarding", "prebreak", "cursor-badge"}) {
    if (visible(label)) return {true, std::string(label)};
  }
  for (const std::string& label : shell.window_labels()) {
    // rfind with position 0 matches only at the start of the label. A visible "overlay-1" and a
    // visible "posture-1" both answer "overlay"; the page does not learn which window it was.
    if ((label.rfind("overlay-", 0) == 0 || label.rfind("posture-", 0) == 0) && visible(label))
      return {true, std::string("overlay")};
  }
  return {false, std::nullopt};
}

// Records the latest version seen, or none, in the reminder state and sends an analytics event if
// that changed anything. An error from the recording is returned before any event goes out.
runtime::Result<settings::UpdateReminderState> sync_update_reminder(const AppHandle& app, AppState& s,
                                                                       const std::optional<std::string>& latest,
                                                                       const CommandServices& services) {
  std::optional<std::pair<settings::UpdateReminderState, settings::UpdateReminderTransition>> applied;
  {
    // The settings lock covers only the recording. The result is copied into applied so that the
    // analytics calls below run with the lock released.
    auto guard = s.settings->lock();
    auto r = settings::record_update_availability(guard.store(), latest);
    if (!r) return runtime::Result<settings::UpdateReminderState>::failure(r.error());
    applied = r.value();
  }
  const auto& [state, transition] = *applied;
  const std::string current = app.context().version;
  using K = settings::UpdateReminderTransition::Kind;
  // An unchanged state sends nothing, so repeated syncs with the same outcome do not repeat the
  // event. Cleared carries only the current version; any other kind shares the longer set of
  // properties, where both day counts hold the same number.
  if (transition.kind != K::Unchanged) {
    if (transition.kind == K::Cleared) {
      services.analytics("update_pending_cleared", {{"current_version", current}});
    } else {
      nlohmann::json props = {{"current_version", current},
                              {"latest_version", plain(state.latest_seen_version)},
                              {"pending_days", state.days_since_first_detection},
                              {"days_since_first_detection", state.days_since_first_detection}};
      if (transition.kind == K::Started) {
        services.analytics("update_pending_started", std::move(props));
      } else {
        // Reached when the kind is neither Unchanged, Cleared nor Started. Only here is there an
        // earlier version to name, so it is added to the shared properties.
        props["previous_latest_version"] = plain(transition.previous_version);
        services.analytics("update_pending_version_advanced", std::move(props));
      }
    }
  }
  return state;
}

runtime::Status report_update_to_tray(const AppHandle& app, const CommandServices& services, bool available,
                                      const std::optional<std::string>& version) {
  // The finding is stored before the tray is looked up, so update_status can still report it when
  // there is no tray and this function answers an error. A version passed along with available =
  // false is dropped from the finding.
  if (auto state = app.state()) state->update_finding->set({available, available ? version : std::nullopt});
  auto item = app.services().update_tray_item->get();
  if (!item) return runtime::failure(std::string("TrayState not available"));
  const std::string locale = locale_of(app.state().get());
  auto track = [&services](std::string_view name, nlohmann::json props) {
    services.analytics(name, std::move(props));
  };
  return item->report(available, version, locale, track);
}

// With the updater off, the answer has enabled false and the other fields at their defaults. When
// a tray item exists it is the source, and the stored finding is not consulted.
updates::UpdateStatus update_status(const AppHandle& app, const CommandServices& services) {
  updates::UpdateStatus s;
  s.enabled = app.services().updater;
  if (!s.enabled) return s;
  if (auto item = app.services().update_tray_item->get()) {
    s.available = item->shown();
    s.version = item->latest_version();
  } else if (auto state = app.state()) {
    // No tray to show it: what the last check reported, so the settings window still learns of
    // an update the back end's own check found.
    const AppState::UpdateFinding found = state->update_finding->get();
    s.available = found.available;
    s.version = found.version;
  }
  return s;
}

// Replaces known error names with a text for the user by searching for them anywhere in the
// message. The first match wins, so "PackageInstallFailed: Permission denied" gives the package
// text, not the permission one. A message that matches nothing is returned unchanged.
std::string install_failure_text(const std::string& e) {
  if (e.find("PackageInstallFailed") != std::string::npos)
    return "Package installation failed. This may be due to:\n- Missing root/admin privileges (pkexec dialog was "
           "cancelled)\n- Package manager (rpm/dpkg) reported an error\n- Incompatible package architecture";
  if (e.find("AuthenticationFailed") != std::string::npos)
    return "Authentication failed. The password dialog was cancelled or invalid credentials provided.";
  if (e.find("InvalidUpdaterFormat") != std::string::npos)
    return "Downloaded file is not a valid package format for this system.";
  // The system's own wording is matched, in Spanish as well as English; the same error in another
  // language passes through as it is.
  if (e.find("Permiso denegado") != std::string::npos || e.find("Permission denied") != std::string::npos)
    return "Permission denied. The updater cannot write to the installation directory.\nThis is a known issue with "
           "RPM packages on Fedora.";
  return e;
}

runtime::Task<updates::UpdateCheckResponse> check_update(AppHandle app, std::shared_ptr<const CommandServices> services) {
  updates::UpdateCheckResponse r;
  // Set before the first exit, so a response that reports an error still tells the page which
  // version is running.
  r.current_version = app.context().version;
  log::info(kUpdateCommandsTarget, "Starting update check from backend", {{"current_version", r.current_version}});
  if (!app.services().updater) {
    log::info(kUpdateCommandsTarget, "Updater disabled for this distribution channel; skipping update check");
    r.error = "Updater disabled";
    co_return r;
  }
  auto made = obtain(app);
  if (!made) {
    log::error(kUpdateCommandsTarget, "Failed to get updater instance", {{"error", made.error().text}});
    r.error = "Failed to get updater: " + made.error().text;
    co_return r;
  }
  auto updater = *made;
  log::info(kUpdateCommandsTarget, "Updater instance obtained, checking for updates...");
  // The closure shares ownership of the updater, so it stays alive for as long as the pool works
  // with it.
  auto job = [updater] { return updater->check(); };
  updates::CheckOutcome outcome = co_await app.executor().run_blocking(std::move(job));
  // The outcome has three cases: a failure, a success holding no update, and a success holding
  // one. This tests the second, and available becomes true only in the third.
  if (outcome && !*outcome) {
    log::info(kUpdateCommandsTarget, "No update available, already on latest version",
              {{"current_version", r.current_version}});
  } else if (outcome) {
    const auto& found = *outcome;
    log::info(kUpdateCommandsTarget, "Update available!",
              {{"version", found->version}, {"current_version", found->current_version}});
    log::debug(kUpdateCommandsTarget, "Update details", {{"date", found->date ? "Some(" + *found->date + ")" : "None"},
                                           {"body", found->notes ? "Some(" + *found->notes + ")" : "None"}});
    r.available = true;
    r.latest_version = found->version;
    r.release_notes = found->notes;
  } else {
    const auto& error = outcome.error();
    const auto& endpoints = updater->settings().endpoints;
    // Diagnostics are collected for the first configured endpoint only, or without an address when
    // the list is empty.
    const std::optional<std::string> url = endpoints.empty() ? std::nullopt : std::optional(endpoints.front());
    updates::log_failed_update_check(error, updates::collect_update_network_diagnostics(url, error));
    r.error = "Update check failed: " + error.text;
  }
  co_return r;
}

// Runs its own check before downloading rather than relying on an earlier answer, so it installs
// what is on offer now. Each failure returns an unsuccessful result with its text, and only the
// final line reports success.
runtime::Task<updates::UpdateInstallResult> download_and_install_update(AppHandle app,
                                                                        std::shared_ptr<const CommandServices> services) {
  log::info(kUpdateCommandsTarget, "Starting update download and install from backend");
  if (!app.services().updater) {
    log::info(kUpdateCommandsTarget, "Updater disabled for this distribution channel; skipping update install");
    co_return updates::install_result(false, "Updater disabled");
  }
  auto made = obtain(app);
  if (!made) {
    log::error(kUpdateCommandsTarget, "Failed to get updater instance", {{"error", made.error().text}});
    co_return updates::install_result(false, "Failed to get updater: " + made.error().text);
  }
  auto updater = *made;
  log::info(kUpdateCommandsTarget, "Checking for update before download...");
  auto check_job = [updater] { return updater->check(); };
  updates::CheckOutcome outcome = co_await app.executor().run_blocking(std::move(check_job));
  if (!outcome) {
    log::error(kUpdateCommandsTarget, "Failed to check for update", {{"error", outcome.error().text}});
    co_return updates::install_result(false, "Failed to check for update: " + outcome.error().text);
  }
  if (!*outcome) {
    log::info(kUpdateCommandsTarget, "No update available to install");
    co_return updates::install_result(false, "No update available");
  }
  // The first star unwraps the result, the second the optional inside it; both were tested above.
  // The copy keeps the update at hand for the job and for the closing message.
  const updates::FoundUpdate found = **outcome;
  log::info(kUpdateCommandsTarget, "Update found, preparing to download", {{"version", found.version}});
  log::info(kUpdateCommandsTarget, "Starting download and install...", {{"version", found.version}});

  // The events go out one at a time from the one blocking call, in the order of the stream.
  auto job = [updater, found, app]() -> runtime::Result<void, updates::UpdateError> {
    auto& shell = app.shell();
    // Held by a shared pointer, so that copies of the on_chunk callback go on adding to one tally
    // instead of each keeping its own.
    auto progress = std::make_shared<updates::DownloadProgress>();
    auto on_chunk = [&shell, progress](std::uint64_t length, std::optional<std::uint64_t> total) {
      // Asked before the chunk is counted, so that the start is logged once, with the first chunk.
      // The total is read after counting, when the chunk's own total has been taken in.
      const bool first = !progress->started();
      auto events = progress->on_chunk(length, total);
      if (first) {
        log::info(kUpdateCommandsTarget, "Download started",
                  {{"content_length", progress->total() ? oj(*progress->total()) : oj(nullptr)}});
      }
      // Relies on on_chunk returning at least one event. Only the last is logged, while the loop
      // below sends each of them to the page in order.
      const auto& d = events.back();
      log::debug(kUpdateCommandsTarget, "Download progress",
                 {{"downloaded_bytes", d.downloaded_bytes},
                  {"chunk_length", length},
                  {"total_bytes", d.total_bytes ? oj(*d.total_bytes) : oj(nullptr)},
                  {"percentage", d.percentage ? oj(*d.percentage) : oj(nullptr)}});
      for (const auto& e : events) page_events::emit<page_events::UpdateProgress>(shell, e);
    };
    // Sends the installing event between the last download progress and the installation itself,
    // so the page can change its display before the final result arrives.
    auto on_finished = [&shell] {
      log::info(kUpdateCommandsTarget, "Download finished, starting installation");
      page_events::emit<page_events::UpdateProgress>(shell, updates::DownloadProgress::installing());
    };
    return updater->download_and_install(found, on_chunk, on_finished);
  };
  runtime::Result<void, updates::UpdateError> installed = co_await app.executor().run_blocking(std::move(job));
  if (!installed) {
    log::error(kUpdateCommandsTarget, "Update installation failed", {{"error", installed.error().text}});
    // The log above keeps the raw error text; only the page gets the friendlier wording.
    co_return updates::install_result(false, "Installation failed: " + install_failure_text(installed.error().text));
  }
  log::info(kUpdateCommandsTarget, "Update installed successfully!");
  co_return updates::install_result(true, "Update to version " + found.version + " installed successfully");
}

runtime::Task<Outcome<nlohmann::ordered_json>> check_command(AppHandle a, std::shared_ptr<const CommandServices> services) {
  co_return updates::to_json(co_await check_update(std::move(a), std::move(services)));
}

runtime::Task<Outcome<nlohmann::ordered_json>> install_command(AppHandle a, std::shared_ptr<const CommandServices> services) {
  co_return updates::to_json(co_await download_and_install_update(std::move(a), std::move(services)));
}

// The arguments are taken by value because the coroutine still needs them after it suspends;
// references could outlive what they point to.
runtime::Task<Outcome<void>> track_install_command(AppHandle a, std::shared_ptr<const CommandServices> services,
                                                   std::string name, updates::UpdateInstallAnalyticsPayload payload) {
  // Only these three names are let through, so the page cannot send arbitrary events by this
  // command. A name such as "update_opened" is answered with an error and nothing is sent.
  if (name != "update_install_started" && name != "update_install_succeeded" && name != "update_install_failed")
    co_return fail("Unsupported update install event: " + name);
  nlohmann::json props = {{"current_version", a.context().version},
                          {"latest_version", plain(payload.latest_version)},
                          {"source", payload.source},
                          {"error_message", plain(payload.error_message)}};
  // Unlike the other events here, this one is awaited, and a failed send becomes the command's
  // error.
  if (auto sent = co_await services->send_analytics_now(name, std::move(props)); !sent) co_return fail(sent.error());
  co_return done();
}

void register_update_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: handle -> UpdateStatus. Memory only: no network, no file.
  t.add_sync("get_update_status", [services](AppHandle& a) -> Outcome<nlohmann::ordered_json> {
    return updates::to_json(update_status(a, *services));
  }, app);

  // S: handle, "available", "version" -> null
  t.add_sync("set_update_available",
             [services](AppHandle& a, bool available, std::optional<std::string> version) -> Outcome<void> {
               log::debug(kUpdateCommandsTarget, "set_update_available command invoked",
                          {{"available", available}, {"version", version ? "Some(\"" + *version + "\")" : "None"}});
               // With the updater off, the report is dropped: neither the finding nor the tray
               // changes, and the page still gets success.
               if (!a.services().updater) return done();
               // An error here can mean just that there is no tray, in which case the finding has
               // been stored all the same.
               if (auto reported = report_update_to_tray(a, *services, available, version); !reported)
                 return fail(reported.error());
               return done();
             },
             app, arg<bool>("available"), arg<std::optional<std::string>>("version"));

  // S: handle, state -> UpdateReminderState
  t.add_sync("get_update_reminder_state", [](AppHandle& a, AppState& s) -> Outcome<nlohmann::ordered_json> {
    // With the updater off, a fixed disabled state is answered and the stored reminder is not
    // read.
    if (!a.services().updater) return settings::disabled_update_reminder_state_json();
    return settings::update_reminder_state_json(settings::update_reminder_state(s.settings->reader()), true);
  }, app, state);

  // B: handle, state, "latestVersion" -> UpdateReminderState
  t.add_blocking("sync_update_reminder_state",
             [services](AppHandle& a, AppState& s, std::optional<std::string> latest) -> Outcome<nlohmann::ordered_json> {
               // Checked before the sync, so with the updater off the stored reminder keeps its
               // value and no analytics event is sent.
               if (!a.services().updater) return settings::disabled_update_reminder_state_json();
               auto synced = sync_update_reminder(a, s, latest, *services);
               if (!synced) return fail(synced.error());
               return settings::update_reminder_state_json(synced.value(), true);
             },
             app, state, arg<std::optional<std::string>>("latestVersion"));

  // S: handle -> UpdateReminderContext. Asks only the windows.
  t.add_sync("get_update_reminder_context", [](AppHandle& a) -> Outcome<nlohmann::ordered_json> {
    return updates::to_json(update_reminder_context(a.shell()));
  }, app);

  // A: handle -> UpdateCheckResponse; never rejects.
  // The bodies are plain functions returning the coroutine, so nothing the coroutine uses lives
  // in the closure.
  t.add_async("check_update_with_logging", [services](AppHandle a) { return check_command(std::move(a), services); },
              app);

  // A: handle -> UpdateInstallResult; never rejects.
  t.add_async("download_and_install_update_with_logging",
              [services](AppHandle a) { return install_command(std::move(a), services); },
              app);

  // A: handle, "eventName", "payload" -> null; the event is sent before the answer.
  t.add_async("track_update_install_event",
              [services](AppHandle a, std::string name, updates::UpdateInstallAnalyticsPayload payload) {
                // The name and payload are moved on into the coroutine's own parameters, so they
                // last until the event has been sent.
                return track_install_command(std::move(a), services, std::move(name), std::move(payload));
              },
              app, arg<std::string>("eventName"), arg<updates::UpdateInstallAnalyticsPayload>("payload"));
}

}  // namespace tovrane::commands
