// The posture flash: its label and duration, one window per monitor, and the timed hide, which
// takes down its own flash only, against a recording stand-in for the shell's overlay windows.
#include "surfaces/break_windows_services.h"
#include "surfaces/break_windows_support.h"
#include "surfaces/posture_flash.h"
#include "surfaces/surface_ops.h"

#include <asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovrane::testing {
namespace {

// Keeps the flash on screen the way the shell does: one flash at a time, a hide for another
// generation leaves it alone.
class RecordingOverlays final : public shell::NativeOverlays {
 public:
  // Each call replaces the flash before it: shown becomes the number of the new rects and is not
  // added to the old, so a second flash on two monitors still counts 2. It reports success even
  // for an empty list.
  shell::Status show_posture_overlays(const std::vector<shell::NativeOverlayRect>& rects, std::string_view text,
                                      std::uint64_t generation) override {
    std::lock_guard lock(mutex);
    shows.push_back({rects, std::string(text), generation});
    shown = rects.size();
    current = generation;
    return {};
  }
  // With a generation, takes down only the flash that carries it; without one, whatever is shown.
  // The result tells whether windows really went, so it is false both for another generation and
  // when nothing was up.
  bool hide_posture_overlays(std::optional<std::uint64_t> generation) override {
    std::lock_guard lock(mutex);
    // Recorded before the generation is compared, so refused hides count too. A hide without a
    // generation is kept as 0.
    hides.push_back(generation.value_or(0));
    if (generation && *generation != current) return false;
    const bool had = shown > 0;
    shown = 0;
    return had;
  }
  std::size_t posture_overlay_count() const override {
    std::lock_guard lock(mutex);
    return shown;
  }
  shell::Status start_cursor_badge() override { return {}; }
  void stop_cursor_badge() override {}
  void follow_cursor_badge() override {}
  bool cursor_badge_active() const override { return false; }

  struct Show {
    std::vector<shell::NativeOverlayRect> rects;
    std::string text;
    std::uint64_t generation;
  };
  // Guards the fields below, which the executor's threads and the test both reach; mutable so that
  // the const count can lock it.
  mutable std::mutex mutex;
  std::vector<Show> shows;
  std::vector<std::uint64_t> hides;
  std::size_t shown = 0;
  std::uint64_t current = 0;
};

// The shell's main thread, which may be busy: while held, what is posted to it waits.
class BusyShellHost final : public shell::FakeShellHost {
 public:
  // When not held, fn runs at once on the caller's thread. The lock is released first, so fn may
  // itself post without deadlocking on this mutex.
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(posts_mutex_);
      if (holding_) {
        held_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  void hold() {
    std::lock_guard lock(posts_mutex_);
    holding_ = true;
  }
  // Runs the held functions on the calling thread in the order they were posted, so their effects
  // are there when this returns. They are swapped out under the lock and run outside it, for the
  // same reason as in post.
  void let_go() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(posts_mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto& fn : held) fn();
  }

 private:
  std::mutex posts_mutex_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};

// Drives a flash step by step: with_state sets the label and duration, flash() asks for the
// windows, wait_count() shows that the timed hide has begun to wait, release(i) ends that wait,
// and hide_count() shows that the hide was tried.
class PostureFlashTest : public ::testing::Test {
 protected:
  PostureFlashTest()
      : host(std::make_shared<BusyShellHost>()),
        executor(std::make_shared<runtime::Executor>()),
        overlays(std::make_shared<RecordingOverlays>()),
        app(host, executor, std::make_shared<AppContext>(build_app_context()), services_with(overlays)) {
    host->set_monitors({monitor("left", 0, 0, 1920, 1080, 1.0, true), monitor("right", 1920, 0, 2560, 1440, 2.0)});
    // The program's environment for the break windows, whose waits end only when the test
    // releases them.
    BreakWindowsEnvironment env = *program_break_windows_environment(overlays);
    // Records the length asked for and then waits on a timer that expires at the end of time, so
    // only release() ends it and no test depends on the real duration.
    env.sleep = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        asio::steady_timer::time_point::max());
      {
        std::lock_guard lock(mutex);
        waits.push_back({timer, d});
      }
      // Cancelling completes the wait with an error; taken into ec, it does not become an
      // exception, and the coroutine goes on to the hide as after a normal sleep.
      std::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    // The handle is built twice: the first one supplies the services, which are copied, given the
    // changed environment and put into a new handle.
    ShellServices services = app.services();
    services.break_windows = std::make_shared<const BreakWindowsEnvironment>(env);
    app = AppHandle(host, executor, std::make_shared<AppContext>(build_app_context()), services);
  }
  // Stopped here, before any member is destroyed: a pending sleep uses mutex and waits, which are
  // declared after executor and so go before it.
  ~PostureFlashTest() override { executor->stop(); }

  static ShellServices services_with(std::shared_ptr<shell::NativeOverlays> o) {
    ShellServices s = tovrane::testing::with_surface_environments();
    s.native_overlays = std::move(o);
    return s;
  }

  // Call it before flash(). A custom value left out stays unset in the customization, so the
  // setting or the built-in label applies.
  void with_state(std::function<void(settings::AppSettings&)> change,
                  std::optional<std::uint32_t> custom_duration = std::nullopt,
                  std::optional<std::string> custom_label = std::nullopt) {
    settings::AppSettings s;
    change(s);
    auto state = std::make_shared<AppState>();
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager(std::filesystem::path("/nonexistent/settings.json"), s, false));
    auto custom = std::make_shared<advanced_customization::AdvancedCustomizationResult>();
    custom->timers.posture_flash_duration_ms = custom_duration;
    if (custom_label) custom->copy.default_texts["posture.label"] = *custom_label;
    state->advanced_customization = custom;
    app.set_state(state);
  }

  // The closure lives only until the end of the run statement and the coroutine reads its captures
  // through it, so run must finish the coroutine before returning. Success means the flash was
  // handed to the main thread, not that it is drawn: it also comes back while the host is held.
  shell::Status flash() {
    shell::Status result = shell::success();
    run(*executor, [this, &result]() -> runtime::Task<void> { result = co_await show_posture_flash_overlays(app); }());
    return result;
  }
  std::size_t wait_count() {
    std::lock_guard lock(mutex);
    return waits.size();
  }
  // Throws when wait i has not begun, so wait for wait_count() first; the same holds for
  // release().
  std::chrono::milliseconds wait_length(std::size_t i) {
    std::lock_guard lock(mutex);
    return waits.at(i).length;
  }
  void release(std::size_t i) {
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard lock(mutex);
      timer = waits.at(i).timer;
    }
    // Cancelled on the timer's own executor, because a timer must not be used from two threads at
    // once; the captured pointer keeps it alive until then.
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  std::size_t hide_count() {
    std::lock_guard lock(overlays->mutex);
    return overlays->hides.size();
  }

  // Entries stay after their release, so index i is the i-th sleep begun: 0 for the first flash, 1
  // for the second.
  struct Wait {
    std::shared_ptr<asio::steady_timer> timer;
    std::chrono::milliseconds length;
  };
  std::shared_ptr<BusyShellHost> host;
  std::shared_ptr<runtime::Executor> executor;
  std::shared_ptr<RecordingOverlays> overlays;
  AppHandle app;
  std::mutex mutex;
  std::vector<Wait> waits;
};

TEST_F(PostureFlashTest, OneWindowPerMonitorInPhysicalPixelsThenGoneAfterItsDuration) {
  with_state([](settings::AppSettings& s) { s.posture_flash_duration_ms = 1500; });
  ASSERT_TRUE(flash());
  ASSERT_EQ(overlays->shows.size(), 1u);
  const auto& show = overlays->shows[0];
  // Width and height come first, then the position and the scale. The right monitor keeps 2560 x
  // 1440 at scale 2.0; in logical pixels it would be 1280 x 720.
  EXPECT_THAT(show.rects, ::testing::ElementsAre(shell::NativeOverlayRect{1920, 1080, 0, 0, 1.0},
                                                 shell::NativeOverlayRect{2560, 1440, 1920, 0, 2.0}));
  EXPECT_EQ(show.text, "Posture reminder");
  EXPECT_EQ(overlays->posture_overlay_count(), 2u);

  // The hide's wait begins on the executor, perhaps after flash() has returned, so it is polled
  // for.
  ASSERT_TRUE(eventually([&] { return wait_count() == 1; }));
  EXPECT_EQ(wait_length(0), std::chrono::milliseconds(1500));
  EXPECT_EQ(hide_count(), 0u) << "nothing goes before the duration";
  release(0);
  ASSERT_TRUE(eventually([&] { return hide_count() == 1; }));
  EXPECT_EQ(overlays->posture_overlay_count(), 0u);
}

TEST_F(PostureFlashTest, AnOlderFlashsHideLeavesALaterFlashOnScreen) {
  with_state([](settings::AppSettings& s) { s.posture_flash_duration_ms = 2000; });
  ASSERT_TRUE(flash());
  ASSERT_TRUE(eventually([&] { return wait_count() == 1; }));
  ASSERT_TRUE(flash());
  ASSERT_TRUE(eventually([&] { return wait_count() == 2; }));
  ASSERT_EQ(overlays->shows.size(), 2u);
  EXPECT_NE(overlays->shows[0].generation, overlays->shows[1].generation);

  // The first flash's time is up: the second flash keeps its windows.
  release(0);
  // The refused hide has to be seen first: the count of 2 below would also hold if the hide had
  // not run yet.
  ASSERT_TRUE(eventually([&] { return hide_count() == 1; }));
  EXPECT_EQ(overlays->hides[0], overlays->shows[0].generation);
  EXPECT_EQ(overlays->posture_overlay_count(), 2u);

  // Its own time is up: gone.
  release(1);
  ASSERT_TRUE(eventually([&] { return hide_count() == 2; }));
  EXPECT_EQ(overlays->hides[1], overlays->shows[1].generation);
  EXPECT_EQ(overlays->posture_overlay_count(), 0u);
}

TEST_F(PostureFlashTest, ItsTimeStartsWhenTheBusyMainThreadPutsItOnScreen) {
  with_state([](settings::AppSettings& s) { s.posture_flash_duration_ms = 600; });
  host->hold();
  ASSERT_TRUE(flash());
  // Asked for, not yet drawn: its time does not run, however long the main thread takes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until && wait_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(overlays->shows.empty());
  EXPECT_EQ(wait_count(), 0u) << "the flash's time started before it was on screen";

  host->let_go();
  // No polling needed: let_go() has drawn the flash on this thread.
  ASSERT_EQ(overlays->shows.size(), 1u);
  ASSERT_TRUE(eventually([&] { return wait_count() == 1; }));
  EXPECT_EQ(wait_length(0), std::chrono::milliseconds(600));
  EXPECT_EQ(overlays->posture_overlay_count(), 2u);
  EXPECT_EQ(hide_count(), 0u);
  release(0);
  ASSERT_TRUE(eventually([&] { return hide_count() == 1; }));
  EXPECT_EQ(overlays->posture_overlay_count(), 0u);
}

// Calls the label and duration functions directly, with no flash shown.
TEST_F(PostureFlashTest, LabelAndDurationTable) {
  struct Case {
    const char* name;
    std::string locale;
    std::uint32_t setting_ms;
    std::optional<std::uint32_t> custom_ms;
    std::optional<std::string> custom_label;
    std::string label;
    std::uint32_t ms;
  };
  const std::vector<Case> cases = {
      {"English", "en-US", 700, std::nullopt, std::nullopt, "Posture reminder", 700},
      {"Spanish", "es-ES", 700, std::nullopt, std::nullopt, "Recordatorio de postura", 700},
      {"an unknown language falls back to English", "fr-FR", 700, std::nullopt, std::nullopt, "Posture reminder", 700},
      {"the advanced customization wins", "es-ES", 700, 2500, "Sit up straight", "Sit up straight", 2500},
  };
  for (const Case& c : cases) {
    settings::AppSettings s;
    s.locale = c.locale;
    s.posture_flash_duration_ms = c.setting_ms;
    AppState state;
    state.settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager(std::filesystem::path("/nonexistent/settings.json"), s, false));
    // Every row has a customization object, with no values in the first three, so the fallback is
    // decided value by value. In the last row 2500 beats the setting's 700, and the custom label
    // beats the Spanish one.
    auto custom = std::make_shared<advanced_customization::AdvancedCustomizationResult>();
    custom->timers.posture_flash_duration_ms = c.custom_ms;
    if (c.custom_label) custom->copy.default_texts["posture.label"] = *c.custom_label;
    state.advanced_customization = custom;
    EXPECT_EQ(posture_flash_label(state), c.label) << c.name;
    EXPECT_EQ(effective_posture_flash_duration_ms(state), c.ms) << c.name;
  }
}

// with_state is not called, so the handle has no state to read a label or duration from.
TEST_F(PostureFlashTest, WithoutTheApplicationStateTheFlashIsEnglishAndShort) {
  ASSERT_TRUE(flash());
  EXPECT_EQ(overlays->shows.at(0).text, "Posture reminder");
  ASSERT_TRUE(eventually([&] { return wait_count() == 1; }));
  EXPECT_EQ(wait_length(0), std::chrono::milliseconds(600));
}

TEST_F(PostureFlashTest, NoMonitorsShowsNothingButStillSchedulesTheHide) {
  host->set_monitors({});
  with_state([](settings::AppSettings&) {});
  ASSERT_TRUE(flash());
  // The show call is still made, with an empty list.
  EXPECT_TRUE(overlays->shows.at(0).rects.empty());
  ASSERT_TRUE(eventually([&] { return wait_count() == 1; }));
  release(0);
  // Counts the attempt; with no windows up, the hide itself returns false.
  ASSERT_TRUE(eventually([&] { return hide_count() == 1; }));
}

TEST(PostureFlashWithoutNativeWindows, FailsWithoutSchedulingAHide) {
  auto host = std::make_shared<shell::FakeShellHost>();
  auto executor = std::make_shared<runtime::Executor>();
  // Unlike the fixture's services_with, these services are given no native overlays, which makes
  // the flash fail.
  AppHandle app(host, executor, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments());
  host->set_monitors({monitor("main", 0, 0, 800, 600, 1.0, true)});
  shell::Status result = shell::success();
  run(*executor, [&]() -> runtime::Task<void> { result = co_await show_posture_flash_overlays(app); }());
  ASSERT_FALSE(result);
  // Only the start of the message is fixed; the rest may change.
  EXPECT_THAT(result.error(), ::testing::StartsWith("Failed to dispatch native posture overlay"));
  executor->stop();
}

}  // namespace
}  // namespace tovrane::testing
