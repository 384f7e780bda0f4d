// The page host's life as the supervisor leads it, on a virtual clock: its actions are recorded,
// the timer it asks for is fired as the event loop would, and the host's answers, channel and
// process are played by the test.
#include "page_host/page_host_supervisor.h"

#include "logging/logging_testing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovrane::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = PageHostSupervisor::TimePoint;
using Json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "tovrane_lib::shell";
const PageHostExit kKilled{std::nullopt, "SIGKILL"};
const PageHostExit kExited0{0, std::nullopt};

class Supervised : public ::testing::Test {
 public:  // the cases of a table drive it too
  void SetUp() override { make({}); }

  void make(PageHostSupervisor::Options options) {
    PageHostSupervisor::Actions a;
    a.launch = [this]() -> runtime::Result<StartedPageHost> {
      if (launch_fails) {
        did.push_back("launch failed");
        return runtime::failure(std::string("no such file"));
      }
      const int pid = in_process ? 0 : ++last_pid;
      did.push_back("launch " + std::to_string(pid));
      launched_at.push_back(now);
      return StartedPageHost{pid, [this, pid] { did.push_back("kill " + std::to_string(pid)); }};
    };
    a.ping = [this](std::uint64_t n) {
      did.push_back("ping " + std::to_string(n));
      if (answers) answer_due = true;
    };
    a.quit = [this] { did.push_back("quit"); };
    a.gone = [this] {
      did.push_back("gone");
      if (on_gone) on_gone();
    };
    a.reap = [this](std::uint64_t host, int pid) {
      did.push_back("reap " + std::to_string(pid));
      reaping[pid] = host;
    };
    a.wake_at = [this](std::optional<TimePoint> at) { wake_at = at; };
    a.visible_windows = [this] { return shown; };
    // Unless a test plays the process, nothing can be known of it.
    a.ending = [this](int pid) { return ending ? ending(pid) : false; };
    a.progress = [this](int pid) -> std::optional<ProcessProgress> {
      ++looks;
      return process ? process(pid) : std::nullopt;
    };
    sup = std::make_unique<PageHostSupervisor>(options, std::move(a), [this] { return now; });
  }

  // The clock runs to `t`; the supervisor is woken whenever it asked to be, and an answering
  // host answers each question at once.
  void run_until(TimePoint t) {
    for (int turns = 0; wake_at && *wake_at <= t; ++turns) {
      ASSERT_LT(turns, 100000) << "the supervisor keeps asking to be woken without moving on";
      now = std::max(now, *std::exchange(wake_at, std::nullopt));
      sup->wake();
      if (std::exchange(answer_due, false)) sup->answered();
    }
    now = t;
  }
  void run_for(milliseconds d) { run_until(now + d); }
  // The reaper saw the host's process end.
  void process_ends(int pid, const PageHostExit& how) {
    ASSERT_TRUE(reaping.count(pid)) << "process " << pid << " was not being reaped";
    sup->exited(reaping.at(pid), how);
  }
  std::vector<std::string> take() { return std::exchange(did, {}); }
  // The last event logged with this message.
  std::optional<log::testing::CapturedEvent> logged(std::string_view message) const {
    std::optional<log::testing::CapturedEvent> found;
    for (auto& e : logs.events_for(kTarget)) {
      if (e.message == message) found = e;
    }
    return found;
  }
  std::size_t count_logged(std::string_view message) const {
    std::size_t n = 0;
    for (auto& e : logs.events_for(kTarget)) n += e.message == message;
    return n;
  }
  long ms_since(TimePoint t) const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(now - t).count()); }

  log::testing::CaptureSink logs;
  TimePoint now = TimePoint{} + seconds(5000);
  std::optional<TimePoint> wake_at;
  std::vector<std::string> did;
  std::vector<TimePoint> launched_at;
  std::map<int, std::uint64_t> reaping;
  std::vector<std::string> shown{"overlay-0"};
  std::function<void()> on_gone;
  // How a host's process gets on, when a test plays it; how often it was looked at.
  std::function<std::optional<ProcessProgress>(int pid)> process;
  // Whether a killed host's process is still going away, when a test plays it.
  std::function<bool(int pid)> ending;
  int looks = 0;
  int last_pid = 100;
  bool launch_fails = false;
  bool in_process = false;
  bool answers = false;
  bool answer_due = false;
  std::unique_ptr<PageHostSupervisor> sup;
};

TEST_F(Supervised, AHostsLifeFromAWindowShownToItsEndAfterTheLinger) {
  // A window is shown: a host starts at once, and is not asked anything before it is ready.
  sup->windows(true, true);
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 101"}));
  EXPECT_TRUE(sup->running());
  EXPECT_EQ(sup->pid(), 101);
  run_for(milliseconds(400));
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(sup->answering());
  sup->ready(12.5);
  auto ready = logged("Page host ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->field("pid"), 101);
  EXPECT_EQ(ready->field("start_ms"), 400);
  EXPECT_EQ(ready->field("module_load_ms"), 12.5);

  // It answers: asked once a second, from its ready on.
  answers = true;
  run_for(milliseconds(5000));
  EXPECT_EQ(take(), (std::vector<std::string>{"ping 1", "ping 2", "ping 3", "ping 4", "ping 5", "ping 6"}));
  EXPECT_TRUE(sup->answering());

  // It stops answering: the question it left open 4 s ends it, its windows leave the screen
  // before it is killed, and its process is waited for elsewhere.
  answers = false;
  const TimePoint stopped = now;
  // Whatever stands in for the windows may show one again as they leave: no second host yet.
  on_gone = [this] { sup->windows(true, true); };
  run_for(milliseconds(4999));
  EXPECT_EQ(take(), (std::vector<std::string>{"ping 7", "ping 8", "ping 9", "ping 10"}));
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "kill 101", "reap 101"}));
  on_gone = nullptr;
  auto hung = logged("The page host stopped answering; ending it");
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->level, log::Level::Error);
  EXPECT_EQ(hung->field("pid"), 101);
  EXPECT_EQ(hung->field("ready"), true);
  EXPECT_EQ(hung->field("unanswered_ms"), 4000);
  EXPECT_EQ(hung->field("visible"), Json::array({"overlay-0"}));
  EXPECT_EQ(ms_since(stopped), 5000);
  EXPECT_FALSE(sup->running());
  run_for(milliseconds(100));
  EXPECT_TRUE(take().empty()) << "a host started while the last one's process was still there";

  // Its process has gone: the end is said, and the first failure starts another at once.
  process_ends(101, kKilled);
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 102"}));
  auto ended = logged("Page host ended unexpectedly");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->level, log::Level::Warn);
  EXPECT_EQ(ended->field("pid"), 101);
  EXPECT_EQ(ended->field("channel"), "stopped answering");
  EXPECT_EQ(ended->field("signal"), "SIGKILL");
  EXPECT_EQ(ended->field("exit_code"), Json());
  EXPECT_EQ(ended->field("failures_in_a_row"), 1);
  EXPECT_EQ(ended->field("restart_in_ms"), 0);

  // Hosts that die before they are ready wait longer each time before the next.
  std::vector<long> waits;
  for (int pid = 102; pid <= 105; ++pid) {
    run_for(milliseconds(300));
    sup->channel_closed("the peer closed the channel");
    process_ends(pid, PageHostExit{1, std::nullopt});
    EXPECT_EQ(logged("Page host ended unexpectedly")->field("exit_code"), 1);
    const TimePoint died = now;
    take();
    ASSERT_TRUE(wake_at);
    run_until(*wake_at);
    ASSERT_EQ(take(), std::vector<std::string>{"launch " + std::to_string(pid + 1)});
    waits.push_back(static_cast<long>(std::chrono::duration_cast<milliseconds>(launched_at.back() - died).count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000}));
  EXPECT_EQ(logged("Page host ended unexpectedly")->field("failures_in_a_row"), 5);

  // One that lived a minute before it died starts the count again.
  sup->ready(0);
  answers = true;
  run_for(seconds(61));
  take();
  sup->channel_closed("the peer closed the channel");
  process_ends(106, kKilled);
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 106", "launch 107"}));
  EXPECT_EQ(logged("Page host ended unexpectedly")->field("failures_in_a_row"), 1);

  // The window is hidden: no more questions, and the host is kept for the linger, then asked
  // to end.
  sup->ready(0);
  run_for(seconds(3));
  take();
  sup->windows(false, false);
  const TimePoint hidden = now;
  run_for(milliseconds(14999));
  EXPECT_TRUE(take().empty());
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"quit"}));
  auto ending = logged("Page host ending: no web window has been visible for a while");
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->field("pid"), 107);
  EXPECT_EQ(ending->field("idle_ms"), 15000);
  EXPECT_EQ(ms_since(hidden), 15000);

  // It ends as asked: reaped, said, and none started after it.
  run_for(milliseconds(300));
  sup->channel_closed("the peer closed the channel");
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 107"}));
  process_ends(107, kExited0);
  auto asked = logged("Page host ended");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->level, log::Level::Info);
  EXPECT_EQ(asked->field("exit_code"), 0);
  EXPECT_EQ(asked->field("signal"), Json());
  EXPECT_FALSE(asked->field("failures_in_a_row"));
  run_for(seconds(120));
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(wake_at) << "woken with nothing to do";
  EXPECT_EQ(count_logged("Page host ended unexpectedly"), 6u);
}

// How a host's end goes, by what it and its process do.
TEST_F(Supervised, EachWayAHostEnds) {
  struct Case {
    std::string name;
    // Drives the host (pid 101, ready, a window on screen unless it hides it) to its end.
    std::function<void(Supervised&)> drive;
    std::vector<std::string> actions;
    std::string said;                    // the end's log line
    std::optional<std::string> signal;   // as logged; none: no exit fields at all
    long lived_ms;
  };
  const std::vector<Case> cases = {
      {"asked to end, it ends",
       [](Supervised& t) {
         t.sup->windows(false, false);
         t.run_for(seconds(15));
         t.run_for(milliseconds(500));
         t.sup->channel_closed("the peer closed the channel");
         t.process_ends(101, kExited0);
       },
       {"quit", "gone", "reap 101"}, "Page host ended", "", 15500},
      {"asked to end, it stays: killed after the wait",
       [](Supervised& t) {
         t.sup->windows(false, false);
         t.run_for(seconds(15));
         t.run_for(milliseconds(4999));
         ASSERT_EQ(t.did.back(), "quit");
         t.run_for(milliseconds(1));
         t.sup->channel_closed("the peer closed the channel");
         t.process_ends(101, kKilled);
       },
       {"quit", "kill 101", "gone", "reap 101"}, "Page host ended", "SIGKILL", 20000},
      {"its channel closes and its process stays: killed",
       [](Supervised& t) {
         t.sup->channel_closed("the channel broke while reading");
         t.run_for(milliseconds(199));
         ASSERT_EQ(t.did.back(), "reap 101");
         t.run_for(milliseconds(1));
         t.run_for(milliseconds(50));
         t.process_ends(101, kKilled);
       },
       {"gone", "reap 101", "kill 101", "launch 102"}, "Page host ended unexpectedly", "SIGKILL", 250},
      {"its process is never seen to end: given up on, and the next host does not wait",
       [](Supervised& t) {
         t.sup->channel_closed("the channel broke while reading");
         t.run_for(milliseconds(1199));
         ASSERT_EQ(t.did.back(), "kill 101");
         t.run_for(milliseconds(1));
         // Its end, seen late, is nothing to the host that runs now.
         t.process_ends(101, kKilled);
       },
       {"gone", "reap 101", "kill 101", "launch 102"}, "Page host ended unexpectedly", std::nullopt, 1200},
      {"its process is still seen ending (a busy machine): the next host waits until it has gone",
       [](Supervised& t) {
         t.ending = [](int) { return true; };
         t.sup->channel_closed("the channel broke while reading");
         t.run_for(milliseconds(4999));
         ASSERT_EQ(t.did.back(), "kill 101");
         t.run_for(milliseconds(1));
         t.process_ends(101, kKilled);
       },
       {"gone", "reap 101", "kill 101", "launch 102"}, "Page host ended unexpectedly", "SIGKILL", 5000},
      {"its process is seen ending for ever: given up on at the limit",
       [](Supervised& t) {
         t.ending = [](int) { return true; };
         t.sup->channel_closed("the channel broke while reading");
         t.run_for(milliseconds(10199));
         ASSERT_EQ(t.did.back(), "kill 101");
         t.run_for(milliseconds(1));
       },
       {"gone", "reap 101", "kill 101", "launch 102"}, "Page host ended unexpectedly", std::nullopt, 10200},
      {"a message no host of ours sends: ended at once",
       [](Supervised& t) {
         t.sup->end_host("a message this shell does not take");
         t.process_ends(101, kKilled);
       },
       {"gone", "kill 101", "reap 101", "launch 102"}, "Page host ended unexpectedly", "SIGKILL", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    wake_at.reset();
    reaping.clear();
    last_pid = 100;
    process = nullptr;
    ending = nullptr;
    make({});
    sup->windows(true, true);
    sup->ready(0);
    answers = true;
    answer_due = false;
    const TimePoint started = now;
    take();
    c.drive(*this);
    std::vector<std::string> actions;
    for (auto& a : take()) {
      if (a.rfind("ping", 0) != 0) actions.push_back(a);
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(count_logged("Page host ended") + count_logged("Page host ended unexpectedly"), 1u);
    auto ended = logged(c.said);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->field("pid"), 101);
    EXPECT_EQ(ended->field("lived_ms"), c.lived_ms);
    EXPECT_EQ(now - started, milliseconds(c.lived_ms));
    if (!c.signal) {
      EXPECT_FALSE(ended->field("signal"));
      EXPECT_FALSE(ended->field("exit_code"));
    } else if (c.signal->empty()) {
      EXPECT_EQ(ended->field("signal"), Json());
    } else {
      EXPECT_EQ(ended->field("signal"), *c.signal);
    }
  }
}

TEST_F(Supervised, AHostThatIsNotReadyInTimeIsEnded) {
  // With a window on screen it has hung after 10 s; with none it is killed after 30 s.
  sup->windows(true, true);
  run_for(milliseconds(9999));
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 101"}));
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "kill 101", "reap 101"}));
  EXPECT_EQ(logged("The page host stopped answering; ending it")->field("ready"), false);
  EXPECT_EQ(logged("The page host stopped answering; ending it")->field("unanswered_ms"), 10000);

  // Work given to a hidden page: a host starts for it, is never asked anything, and is ended
  // when it is not ready after 30 s (kept longer than that for the work).
  PageHostSupervisor::Options options;
  options.schedule.linger = seconds(60);
  make(options);
  take();
  sup->touch();
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 102"}));
  run_for(milliseconds(29999));
  EXPECT_TRUE(take().empty());
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"kill 102"}));
  EXPECT_EQ(logged("The page host did not become ready; ending it")->field("pid"), 102);
  run_for(seconds(10));
  EXPECT_TRUE(take().empty()) << "killed twice, or asked to end as it was being killed";
}

TEST_F(Supervised, WorkGivenToAHiddenPageKeepsAHostForTheLingerWithoutQuestions) {
  sup->touch();
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 101"}));
  sup->ready(0);
  run_for(seconds(10));
  sup->touch();  // another script: the linger counts from it
  run_for(milliseconds(14999));
  EXPECT_TRUE(take().empty());
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"quit"}));
  // Asked to end, it is wanted again before it has gone: the next host waits for its end (and
  // this one is asked whether it answers meanwhile).
  sup->windows(true, true);
  run_for(milliseconds(100));
  sup->channel_closed("the peer closed the channel");
  EXPECT_EQ(take(), (std::vector<std::string>{"ping 1", "gone", "reap 101"}));
  process_ends(101, kExited0);
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 102"}));
}

TEST_F(Supervised, AHostThatCannotStartIsTriedAgainLaterEachTime) {
  launch_fails = true;
  sup->windows(true, true);
  run_for(seconds(10));
  EXPECT_EQ(take(), (std::vector<std::string>(5, "launch failed")));  // at 0, 0, 1, 3 and 7 s
  auto failed = logged("Failed to start the page host");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, log::Level::Error);
  EXPECT_EQ(failed->field("error"), "no such file");
  EXPECT_EQ(failed->field("failures_in_a_row"), 5);
  EXPECT_EQ(failed->field("retry_in_ms"), 8000);
  launch_fails = false;
  run_for(milliseconds(4999));
  EXPECT_TRUE(take().empty());
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 101"}));
}

TEST_F(Supervised, AHostInsideThisProcessEndsWithItsChannel) {
  in_process = true;
  sup->windows(true, true);
  sup->ready(0);
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 0"}));
  sup->channel_closed("the peer closed the channel");
  // Nothing to reap: ended, and the next one started, at once.
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "launch 0"}));
  auto ended = logged("Page host ended unexpectedly");
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->field("signal"));
}

TEST_F(Supervised, TheProgramsEndKillsTheHostAndStartsNoOther) {
  sup->windows(true, true);
  sup->ready(0);
  take();
  sup->stop_starting();
  sup->channel_closed("the peer closed the channel");
  process_ends(101, kKilled);
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 101"}));
  run_for(seconds(60));
  EXPECT_TRUE(take().empty());

  // A host running as the program ends is killed and handed to the reaper.
  make({});
  sup->windows(true, true);
  take();
  sup->end_for_exit();
  EXPECT_EQ(take(), (std::vector<std::string>{"kill 102", "reap 102"}));
  EXPECT_FALSE(wake_at);
}

// What a host's process does, as the kernel would show it, from the moment it is played on.
enum class Doing { runs, burns, idles, stopped, unreadable };
std::function<std::optional<ProcessProgress>(int)> playing(Supervised& t, Doing doing) {
  return [&t, doing, from = t.now](int) -> std::optional<ProcessProgress> {
    if (doing == Doing::unreadable) return std::nullopt;
    ProcessProgress p;
    p.stopped = doing == Doing::stopped;
    // Runs: a thread is on a core (or waits for one) whenever it is looked at. Burns: it used CPU
    // between looks, but no thread happens to run at the look.
    p.busy = doing == Doing::runs;
    const bool works = doing == Doing::runs || doing == Doing::burns;
    // A tenth of a core, as on a loaded machine.
    p.cpu = milliseconds(1234) + (works ? std::chrono::duration_cast<milliseconds>(t.now - from) / 10 : milliseconds(0));
    return p;
  };
}

TEST_F(Supervised, ALateHostIsKeptWhileItGetsOnAndEndedWhenItIsStoppedOrIdle) {
  struct Case {
    std::string name;
    Doing doing;
    bool in_process;
    long ended_after_ms;  // unanswered for this long when it is ended
    std::string reason;
    std::optional<std::string> kept_because;  // said once when it is late and kept
  };
  const std::vector<Case> cases = {
      {"stopped: ended at the first look", Doing::stopped, false, 4000, "stopped", std::nullopt},
      {"idle: looked at again, then ended", Doing::idles, false, 6000, "idle: no thread ran since the last look",
       std::nullopt},
      {"its threads run: kept until the limit", Doing::runs, false, 60000, "no answer for too long, however busy",
       "its threads run or wait for a core"},
      {"it uses CPU between looks: kept until the limit", Doing::burns, false, 60000,
       "no answer for too long, however busy", "it used 200 ms of CPU since the last look"},
      {"its process cannot be read: ended as it is late", Doing::unreadable, false, 4000, "its process cannot be read",
       std::nullopt},
      {"inside this process: ended as it is late, whatever it does", Doing::runs, true, 4000, "no answer", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    wake_at.reset();
    reaping.clear();
    last_pid = 100;
    in_process = c.in_process;
    make({});
    sup->windows(true, true);
    sup->ready(0);
    answers = true;
    run_for(seconds(3));
    // From the next question on, it does not answer.
    answers = false;
    process = playing(*this, c.doing);
    take();
    for (int i = 0; i < 1300 && !logged("The page host stopped answering; ending it"); ++i) {
      run_for(milliseconds(100));
      if (sup->schedule().unanswered_for(now) == seconds(10)) {
        EXPECT_FALSE(sup->answering()) << "a late host's windows are taken to be on screen";
        EXPECT_TRUE(sup->running());
      }
    }
    const auto hung = logged("The page host stopped answering; ending it");
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->level, log::Level::Error);
    EXPECT_EQ(hung->field("unanswered_ms"), c.ended_after_ms);
    EXPECT_EQ(hung->field("reason"), c.reason);
    EXPECT_EQ(hung->field("wait_ms"), 4000);
    const std::string pid = std::to_string(c.in_process ? 0 : 101);
    std::vector<std::string> actions;
    for (auto& a : take()) {
      if (a.rfind("ping", 0) != 0) actions.push_back(a);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"gone", "kill " + pid, c.in_process ? "launch 0" : "reap " + pid}));
    const auto kept = logged("The page host is late but still working; keeping it");
    EXPECT_EQ(count_logged("The page host is late but still working; keeping it"), c.kept_because ? 1u : 0u);
    if (c.kept_because && kept) {
      EXPECT_EQ(kept->level, log::Level::Info);
      EXPECT_EQ(kept->field("why"), *c.kept_because);
      EXPECT_EQ(kept->field("ready"), true);
      EXPECT_EQ(kept->field("wait_ms"), 4000);
      EXPECT_EQ(kept->field("late_ms"), kept->field("unanswered_ms")->get<long>() - 4000);
    }
    if (c.in_process) EXPECT_EQ(looks, 0);
    looks = 0;
    process = nullptr;
  }
}

TEST_F(Supervised, AHostThatAnswersLateIsGivenTheTimeItShowedItNeedsButAStoppedOneIsEndedAsSoonAsBefore) {
  process = playing(*this, Doing::runs);
  sup->windows(true, true);
  sup->ready(0);
  answers = true;
  run_for(seconds(3));
  answers = false;
  // Its next answer takes 9 s: it is late from 4 s on, said once, and kept.
  run_for(seconds(10));
  EXPECT_EQ(sup->schedule().unanswered_for(now), seconds(9));
  EXPECT_FALSE(sup->answering());
  EXPECT_FALSE(logged("The page host stopped answering; ending it"));
  auto kept = logged("The page host is late but still working; keeping it");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->field("unanswered_ms"), 4000);
  sup->answered();
  EXPECT_TRUE(sup->answering());
  EXPECT_EQ(sup->schedule().answer_wait(), seconds(27));

  // It answers quickly for a while, but the slow answer is recent: one left open 20 s is not late
  // (and answered then, makes the wait the most there is).
  answers = true;
  run_for(seconds(5));
  answers = false;
  run_for(seconds(21));
  EXPECT_TRUE(sup->answering());
  EXPECT_EQ(count_logged("The page host is late but still working; keeping it"), 1u);
  answers = true;
  run_for(seconds(2));
  EXPECT_EQ(sup->schedule().answer_wait(), seconds(30));
  take();

  // Stopped now: found at the first look, 4 s after its question, as on an idle machine.
  answers = false;
  process = playing(*this, Doing::stopped);
  for (int i = 0; i < 200 && !logged("The page host stopped answering; ending it"); ++i) run_for(milliseconds(100));
  auto hung = logged("The page host stopped answering; ending it");
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->field("unanswered_ms"), 4000);
  EXPECT_EQ(hung->field("wait_ms"), 30000);
  EXPECT_EQ(hung->field("reason"), "stopped");
  process_ends(101, kKilled);
  EXPECT_EQ(take().back(), "launch 102");

  // The next host goes idle: looked at from 4 s on, and ended at the first look once it is late
  // (the looks before could not tell it from one that waits for the machine).
  process = playing(*this, Doing::idles);
  sup->ready(0);
  answers = true;
  run_for(seconds(3));
  answers = false;
  logs.clear();
  for (int i = 0; i < 400 && !logged("The page host stopped answering; ending it"); ++i) run_for(milliseconds(100));
  hung = logged("The page host stopped answering; ending it");
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->field("unanswered_ms"), 30000);
  EXPECT_EQ(hung->field("reason"), "idle: no thread ran since the last look");
  EXPECT_GE(looks, 14);
}

TEST_F(Supervised, AHostSlowToStartIsGivenTheTimeWhileItGetsOn) {
  // A window on screen: not ready after 10 s, but running; ready at 25 s, and kept.
  process = playing(*this, Doing::runs);
  sup->windows(true, true);
  run_for(seconds(25));
  EXPECT_EQ(take(), (std::vector<std::string>{"launch 101"}));
  auto kept = logged("The page host is late but still working; keeping it");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->field("ready"), false);
  EXPECT_EQ(kept->field("unanswered_ms"), 10000);
  sup->ready(0);
  // Such starts are what the next hosts are given, within the bound.
  EXPECT_EQ(sup->schedule().ready_wait_on_screen(), seconds(30));

  // The next host is stopped as it starts: found at the first look, 10 s after its start.
  sup->channel_closed("the peer closed the channel");
  process_ends(101, PageHostExit{1, std::nullopt});
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 101", "launch 102"}));
  process = playing(*this, Doing::stopped);
  run_for(seconds(10));
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "kill 102", "reap 102"}));
  EXPECT_EQ(logged("The page host stopped answering; ending it")->field("reason"), "stopped");
  EXPECT_EQ(logged("The page host stopped answering; ending it")->field("ready"), false);

  // With no window on screen (work for a hidden page), a host that is not ready is looked at
  // after 30 s: one that gets on is kept to the limit, a stopped one is ended at once.
  for (const Doing doing : {Doing::runs, Doing::stopped}) {
    SCOPED_TRACE(doing == Doing::runs ? "runs" : "stopped");
    PageHostSupervisor::Options options;
    options.schedule.linger = seconds(120);
    logs.clear();
    make(options);
    take();
    process = playing(*this, doing);
    sup->touch();
    EXPECT_EQ(take().size(), 1u);
    run_for(milliseconds(29999));
    EXPECT_TRUE(take().empty());
    run_for(milliseconds(1));
    if (doing == Doing::stopped) {
      EXPECT_EQ(take(), (std::vector<std::string>{"kill " + std::to_string(last_pid)}));
      EXPECT_EQ(logged("The page host did not become ready; ending it")->field("reason"), "stopped");
      continue;
    }
    run_for(milliseconds(29999));
    EXPECT_TRUE(take().empty());
    run_for(milliseconds(1));
    EXPECT_EQ(take(), (std::vector<std::string>{"kill " + std::to_string(last_pid)}));
    auto ended = logged("The page host did not become ready; ending it");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->field("waited_ms"), 60000);
    EXPECT_EQ(ended->field("reason"), "no answer for too long, however busy");
  }
}

TEST_F(Supervised, AHostEndedByATerminationSignalIsNotStartedAgainAtOnce) {
  struct Case {
    PageHostExit how;
    long restart_in_ms;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, "SIGTERM"}, 2000}, {{std::nullopt, "SIGINT"}, 2000}, {{std::nullopt, "SIGHUP"}, 2000},
      {kKilled, 0}, {{std::nullopt, "SIGSEGV"}, 0}, {PageHostExit{0, std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how.signal.value_or("exit"));
    logs.clear();
    wake_at.reset();
    reaping.clear();
    last_pid = 100;
    process = nullptr;
    ending = nullptr;
    make({});
    sup->windows(true, true);
    sup->ready(0);
    take();
    sup->channel_closed("the peer closed the channel");
    process_ends(101, c.how);
    EXPECT_EQ(logged("Page host ended unexpectedly")->field("restart_in_ms"), c.restart_in_ms);
    if (c.restart_in_ms > 0) {
      EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 101"}));
      // The program's own end comes meanwhile: none starts at all.
      sup->stop_starting();
      run_for(seconds(10));
      EXPECT_TRUE(take().empty());
    } else {
      EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap 101", "launch 102"}));
    }
  }
  // Without the program's end, the next host starts after the wait.
  make({});
  sup->windows(true, true);
  take();
  sup->channel_closed("the peer closed the channel");
  const int pid = last_pid;
  process_ends(pid, PageHostExit{std::nullopt, "SIGTERM"});
  run_for(milliseconds(1999));
  EXPECT_EQ(take(), (std::vector<std::string>{"gone", "reap " + std::to_string(pid)}));
  run_for(milliseconds(1));
  EXPECT_EQ(take(), (std::vector<std::string>{"launch " + std::to_string(pid + 1)}));
}

}  // namespace
}  // namespace tovrane::shell
