#include "tray/tray.h"

#include "i18n/i18n.h"
#include "logging/logging.h"
#include "settings/advanced_customization_copy.h"
#include "settings/settings_store.h"
#include "updates/update_tray_item.h"

#include <cmath>
#include <limits>

namespace tovrane {

namespace {

constexpr std::string_view kTrayStatusTarget = kTrayLogTarget;
constexpr std::string_view kMovieCamera = "\xF0\x9F\x8E\xA5";  // U+1F3A5

std::string two_digits(std::uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

TrayStatusInputs read_inputs(const AppState& state) {
  TrayStatusInputs in;
  in.timer = state.scheduler->get_state();
  in.config = state.scheduler->get_config();
  const settings::AppSettings s = settings::current_settings(*state.settings);
  in.locale = s.locale;
  in.daily_limit_enabled = s.daily_work_limit_enabled;
  in.daily_limit_hours = s.daily_work_limit_hours;
  in.in_meeting = state.meeting_detector && state.meeting_detector->is_in_meeting();
  in.no_interruptions = state.no_interruptions->load();
  in.posture_seconds = state.scheduler->seconds_until_posture_reminder();
  if (state.statistics) {
    in.worked_today_seconds = state.statistics->get_today_work_seconds();
    const statistics::GamificationSummary summary = state.statistics->compute_gamification_summary();
    in.current_break_streak = summary.current_break_streak;
    in.best_break_streak = summary.best_break_streak;
    in.weekly_completion_rate = summary.weekly_completion_rate;
  }
  if (state.advanced_customization) {
    in.posture_label_override =
        advanced_customization::render_reminder_copy_override(state.advanced_customization->copy, in.locale, "posture.label");
  }
  return in;
}

// One refresh; main thread, so no two ever interleave.
shell::Status refresh(const AppHandle& app, TrayState& tray, shell::TrayService& menu) {
  const std::shared_ptr<AppState> state = app.state();
  const std::optional<TrayStatusInputs> inputs = state ? std::optional(read_inputs(*state)) : std::nullopt;
  const TrayStatusTexts texts = inputs ? tray_status_texts(*inputs) : tray_fallback_texts();
  const bool in_meeting = !texts.meeting.empty();

  log::trace(kTrayStatusTarget, "Updated tray status labels",
             {{"short_label", texts.timer_short},
              {"long_label", texts.timer_long},
              {"posture_label", texts.timer_posture},
              {"work_today_label", texts.timer_work_today},
              {"gamification_label", texts.gamification_summary}});

  // The meeting line, first in the menu while a meeting runs. A flag changes only with the menu:
  // every later position is computed from the flags, so a flag that disagreed with the menu
  // would misplace the other entries, and the next refresh tries the change again.
  if (in_meeting) {
    const std::string text = std::string(kMovieCamera) + " " + texts.meeting;
    if (shell::Status s = menu.set_text(tray.meeting_status_item, text); !s) return s;
    if (!tray.meeting_item_shown.load()) {
      if (menu.insert(tray.menu, tray.meeting_status_item, 0)) tray.meeting_item_shown.store(true);
    }
  } else if (tray.meeting_item_shown.load()) {
    if (menu.remove(tray.menu, tray.meeting_status_item)) tray.meeting_item_shown.store(false);
  }
  if (shell::Status s = menu.set_enabled(tray.meeting_status_item, false); !s) return s;

  // The status lines.
  const std::pair<const shell::MenuEntryRef*, std::pair<const std::string*, bool>> lines[] = {
      {&tray.timer_short_item, {&texts.timer_short, false}},
      {&tray.timer_long_item, {&texts.timer_long, false}},
      {&tray.timer_posture_item, {&texts.timer_posture, false}},
      {&tray.timer_work_today_item, {&texts.timer_work_today, false}},
      {&tray.gamification_summary_item, {&texts.gamification_summary, true}},
  };
  for (const auto& [item, init] : lines) {
    if (shell::Status s = menu.set_text(*item, *init.first); !s) return s;
    if (shell::Status s = menu.set_enabled(*item, init.second); !s) return s;
  }

  // The clock-out line, right after "timer-work-today".
  if (!texts.clock_out.empty()) {
    if (shell::Status s = menu.set_text(tray.timer_clock_out_item, texts.clock_out); !s) return s;
    if (!tray.clock_out_item_shown.load()) {
      const std::size_t at = tray.meeting_item_shown.load() ? 5 : 4;
      if (menu.insert(tray.menu, tray.timer_clock_out_item, at)) tray.clock_out_item_shown.store(true);
    }
  } else if (tray.clock_out_item_shown.load()) {
    if (menu.remove(tray.menu, tray.timer_clock_out_item)) tray.clock_out_item_shown.store(false);
  }
  if (shell::Status s = menu.set_enabled(tray.timer_clock_out_item, false); !s) return s;

  // The pause submenu or, while the timer is paused, the resume item in its place.
  const bool submenu_shown = tray.pause_submenu_shown.load();
  const std::shared_ptr<AppState> now = app.state();
  const bool paused = now && offers_resume(now->scheduler->get_state());
  const std::size_t p = 6 + (tray.meeting_item_shown.load() ? 1 : 0) + (tray.clock_out_item_shown.load() ? 1 : 0);
  const auto exchange = [&](const shell::MenuEntryRef& out, const shell::MenuEntryRef& in, std::string_view remove_failed,
                            std::string_view insert_failed, std::string_view rollback_failed) {
    const shell::Status removed = menu.remove(tray.menu, out);
    if (!removed) log::warn(kTrayStatusTarget, remove_failed, {{"error", removed.error()}});
    const shell::Status inserted = menu.insert(tray.menu, in, p);
    if (!inserted) {
      log::warn(kTrayStatusTarget, insert_failed, {{"error", inserted.error()}});
      if (removed) {
        if (shell::Status back = menu.insert(tray.menu, out, p); !back)
          log::warn(kTrayStatusTarget, rollback_failed, {{"error", back.error()}});
      }
    }
    return removed && inserted;
  };
  if (paused && submenu_shown) {
    if (exchange(tray.pause_submenu, tray.resume_item, "Failed to remove pause submenu during swap to resume item",
                 "Failed to insert resume item during swap",
                 "Rollback: failed to re-insert pause submenu after failed resume insert")) {
      tray.pause_submenu_shown.store(false);
    }
  } else if (!paused && !submenu_shown) {
    if (exchange(tray.resume_item, tray.pause_submenu, "Failed to remove resume item during swap to pause submenu",
                 "Failed to insert pause submenu during swap",
                 "Rollback: failed to re-insert resume item after failed pause submenu insert")) {
      tray.pause_submenu_shown.store(true);
    }
  }

  if (texts.no_interruptions) {
    if (shell::Status s = menu.set_text(tray.no_interruptions_item, *texts.no_interruptions); !s) return s;
  }

  // The update entry speaks the menu's language: after a change of language it would otherwise
  // keep the old one until the next update check, a day later.
  if (inputs && tray.update_item_shown.load()) {
    const auto item = app.services().update_tray_item->get();
    const std::optional<std::string> version = item ? item->latest_version() : std::nullopt;
    if (version) {
      const std::string text = i18n::translate(inputs->locale, "tray-update-available", {{"version", *version}});
      if (shell::Status s = menu.set_text(tray.update_item, text); !s) return s;
    }
  }
  return shell::success();
}

}  // namespace

bool offers_resume(const TimerState& timer) {
  // A break stands still while the user is at the keyboard or mouse, and runs on by itself once
  // they step away; whoever opens the tray menu during a break is active, so that pause is always
  // there. It is nothing the user chose: a resume would be undone by the next poll, and the pause
  // submenu must stay, also as the break begins with the submenu open.
  return timer.is_paused && timer.pause_reason != PauseReason::BreakActivity;
}

std::string format_countdown(std::optional<std::uint32_t> seconds) {
  if (!seconds) return "--:--";
  return two_digits(*seconds / 60) + ":" + two_digits(*seconds % 60);
}

std::string format_duration(std::uint64_t seconds) {
  return std::to_string(seconds / 3600) + "h " + std::to_string((seconds % 3600) / 60) + "m";
}

std::uint32_t seconds_to_daily_limit(float limit_hours, std::uint64_t worked_seconds) {
  const float product = limit_hours * 3600.0f;
  std::uint64_t limit = 0;
  if (std::isnan(product) || product <= 0.0f) {
    limit = 0;
  } else if (product >= 18446744073709551616.0f) {
    limit = std::numeric_limits<std::uint64_t>::max();
  } else {
    limit = static_cast<std::uint64_t>(product);
  }
  if (limit <= worked_seconds) return 0;
  const std::uint64_t left = limit - worked_seconds;
  return left > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(left);
}

TrayStatusTexts tray_status_texts(const TrayStatusInputs& in) {
  const auto t = [&](std::string_view id, const i18n::Arguments& args = {}) { return i18n::translate(in.locale, id, args); };
  TrayStatusTexts out;
  if (in.in_meeting) out.meeting = t("tray-meeting-active");
  const std::string enable = t("tray-enable-no-interruptions");
  const std::string disable = t("tray-disable-no-interruptions");
  out.no_interruptions = in.no_interruptions ? disable : enable;

  const std::optional<std::uint32_t> short_seconds = seconds_until_next_break(BreakType::Short, in.timer, in.config);
  const std::optional<std::uint32_t> long_seconds = seconds_until_next_break(BreakType::Long, in.timer, in.config);
  out.gamification_summary = t("tray-gamification-summary", {{"streak", std::to_string(in.current_break_streak)},
                                                             {"best", std::to_string(in.best_break_streak)},
                                                             {"rate", std::to_string(in.weekly_completion_rate)}});
  const std::string posture_label = in.posture_label_override ? *in.posture_label_override : t("tray-label-posture");
  out.timer_short = t("tray-label-short") + " " + format_countdown(short_seconds);
  out.timer_long = t("tray-label-long") + " " + format_countdown(long_seconds);
  out.timer_posture = posture_label + " " + format_countdown(in.posture_seconds);
  out.timer_work_today = t("tray-label-work-today") + " " + format_duration(in.worked_today_seconds);
  if (in.daily_limit_enabled) {
    out.clock_out = t("tray-label-clock-out") + " " +
                    format_duration(seconds_to_daily_limit(in.daily_limit_hours, in.worked_today_seconds));
  }
  return out;
}

TrayStatusTexts tray_fallback_texts() {
  TrayStatusTexts out;
  out.timer_short = out.timer_long = out.timer_posture = out.timer_work_today = out.gamification_summary = "-";
  return out;
}

shell::Status update_tray_status(const AppHandle& app) { return request_tray_status_update(app, kTrayLogTarget); }

shell::Status request_tray_status_update(const AppHandle& app, std::string_view log_target) {
  const std::shared_ptr<TrayState> tray = app.tray_state();
  if (!tray) return shell::success();
  const std::shared_ptr<shell::TrayService> menu = app.services().tray;
  if (!menu) return shell::Status::failure("the desktop shell has no notification area");
  // The refresh reads its inputs and changes the menu in one turn of the main thread, so two
  // refreshes never interleave and a later one never overwrites newer texts with older ones.
  if (app.shell().is_main_thread()) return refresh(app, *tray, *menu);
  app.shell().post([app, tray, menu, target = std::string(log_target)] {
    if (shell::Status s = refresh(app, *tray, *menu); !s) {
      log::warn(target, "Failed to refresh tray status", {{"error", s.error()}});
    }
  });
  return shell::success();
}

}  // namespace tovrane
