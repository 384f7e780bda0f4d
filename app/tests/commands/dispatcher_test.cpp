// The dispatcher's argument reading, rejection texts and its one answer per request.
#include "commands/program_services.h"
#include "surfaces/break_windows_services.h"
#include "commands/dispatcher.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::commands {
namespace {

using nlohmann::json;

// Collects the answers a request gets.
struct Answers {
  // Guards got. A responder may be called from a pool thread while the test thread waits.
  std::mutex mutex;
  std::condition_variable cv;
  // One entry per answer, in order of arrival: true for a resolve, false for a rejection, then the
  // JSON text sent to the page.
  std::vector<std::pair<bool, std::string>> got;

  // The callback keeps a bare pointer to this object, so the Answers must outlive the responder.
  // Dropping an unanswered responder also calls back, which is why tests declare the Answers
  // first.
  std::shared_ptr<shell::Responder> responder() {
    return std::make_shared<shell::Responder>([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
      cv.notify_all();
    });
  }
  // Returns false after five seconds without n answers. The condition is checked before sleeping,
  // so an answer that came earlier is not missed. More than n also passes, so tests that need
  // exactly one compare the whole list afterwards.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // No AppState is set on app_ here. One test depends on that to see a state parameter refused,
  // another calls set_state first.
  DispatcherTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments()) {
    // The body's parameters and the sources listed after it must match in order and type. The
    // std::uint32_t sets the accepted range, 0 to 4294967295.
    table_.add_sync("postpone_break", [this](AppHandle&, std::uint32_t seconds) -> Outcome<void> {
      seen_.push_back("postpone " + std::to_string(seconds));
      return done();
    }, app, arg<std::uint32_t>("seconds"));
    // The window source passes the calling window, so the body records the label the call came
    // from, not something the page sent as an argument.
    table_.add_sync("acknowledge_active_break_surface_visible",
                    [this](AppHandle&, CallingWindow& w, std::string& token, std::uint64_t id) -> Outcome<bool> {
                      seen_.push_back("ack " + w.label + " " + token + " " + std::to_string(id));
                      return true;
                    },
                    app, window, arg<std::string>("token"), arg<std::uint64_t>("requestId"));
    // An std::optional parameter turns a missing or null key into an empty value instead of a
    // rejection. With only windowLabel "overlay-0" the body records "activate overlay-0 - -".
    table_.add_sync("activate_overlay_window",
                    [this](AppHandle&, std::string& label, std::optional<std::string>& token,
                           std::optional<std::uint64_t>& id) -> Outcome<bool> {
                      seen_.push_back("activate " + label + " " + token.value_or("-") + " " +
                                      (id ? std::to_string(*id) : "-"));
                      return false;
                    },
                    app, arg<std::string>("windowLabel"), arg<std::optional<std::string>>("surfaceToken"),
                    arg<std::optional<std::uint64_t>>("surfaceRequestId"));
    table_.add_sync("acknowledge_gamification_summary",
                    [this](std::vector<std::string>& ids, bool flag) -> Outcome<void> {
                      seen_.push_back("ids " + std::to_string(ids.size()) + (flag ? " on" : " off"));
                      return done();
                    },
                    arg<std::vector<std::string>>("achievementIds"), arg<bool>("enabled"));
    // No sources are listed, so nothing is read from the arguments, and text or unreadable
    // arguments cannot cause a refusal.
    table_.add_sync("get_platform_flags", [this]() -> Outcome<json> {
      seen_.push_back("flags");
      return json{{"a", 1}};
    });
    // Two refusals can be told apart here: without a state the dispatcher answers and the body is
    // not entered; with one, the body's own text is the answer.
    table_.add_sync("skip_break", [](AppState&) -> Outcome<void> {
      return fail("Skip not allowed in current discipline mode");
    }, state);
    table_.add_sync("explodes", []() -> Outcome<void> { throw std::runtime_error("kaput"); });
    // The coroutine takes its parameters by value, so its frame holds its own copies and does not
    // rely on the dispatching call still being on the stack.
    table_.add_async("snooze_break",
                     [this](AppHandle, std::uint32_t seconds) -> runtime::Task<Outcome<void>> {
                       {
                         // The inner block releases the lock before co_return, so it is not held
                         // while the task finishes and its answer goes out.
                         std::lock_guard lock(seen_mutex_);
                         seen_.push_back("snooze " + std::to_string(seconds));
                       }
                       co_return done();
                     },
                     app, arg<std::uint32_t>("seconds"));
  }

  // Dispatches and returns whether it was handled.
  bool call(const std::string& name, json args, Answers& answers, const std::string& label = "settings",
            bool bytes = false) {
    shell::PageCall c;
    c.label = label;
    c.name = name;
    c.args.value = std::move(args);
    // Kept apart from the value: a bytes payload is refused with its own text, even where the
    // value is null as for a missing key.
    c.args.bytes = bytes;
    c.responder = answers.responder();
    return invoke_dispatcher(table_, app_, std::move(c));
  }

  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  CommandTable table_;
  // Needed for the task body, which may push from an executor thread. The synchronous bodies push
  // on the test's own thread and take no lock.
  std::mutex seen_mutex_;
  // One line per recording body that ran, in order, so a missing line shows that a refused call
  // never reached its body. Tasks write here too, so a test must wait for their answers before the
  // fixture goes away.
  std::vector<std::string> seen_;
};

// Rejections travel as JSON strings: kaput is expected as "kaput" with its quotation marks.
std::string quoted(const std::string& s) { return json(s).dump(); }

TEST_F(DispatcherTest, ArgumentReadingTable) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    std::string answer;  // exact JSON text, or the prefix of a rejection when `prefix`
    // Set where the rest of the message is the JSON reader's own wording, which the test does not
    // pin down.
    bool prefix = false;
  };
  const std::string postpone = "invalid args `seconds` for command `postpone_break`: ";
  // In nlohmann's brace syntax {{"seconds", -5}} is an object, because each element is a pair led
  // by a string, while {"a", "b"} is an array. An array or null as the whole argument has no keys,
  // so it reads as a missing key. 4294967296 is one past the 32-bit maximum and is refused;
  // 4294967295 is accepted, and the extra key beside it is ignored.
  const std::vector<Case> cases = {
      {"postpone_break", json::object(), false,
       postpone + "command postpone_break missing required key seconds"},
      {"postpone_break", json::array({5}), false, postpone + "command postpone_break missing required key seconds"},
      {"postpone_break", nullptr, false, postpone + "command postpone_break missing required key seconds"},
      {"postpone_break", {{"seconds", -5}}, false, postpone, true},
      {"postpone_break", {{"seconds", 1.5}}, false, postpone, true},
      {"postpone_break", {{"seconds", "300"}}, false, postpone, true},
      {"postpone_break", {{"seconds", nullptr}}, false, postpone, true},
      {"postpone_break", {{"seconds", 4294967296ull}}, false, postpone, true},
      {"postpone_break", {{"seconds", 0}}, true, "null"},
      {"postpone_break", {{"seconds", 4294967295ull}, {"extra", "ignored"}}, true, "null"},
      // The first parameter in the table's order is named when two are missing.
      {"acknowledge_active_break_surface_visible", json::object(), false,
       "invalid args `token` for command `acknowledge_active_break_surface_visible`: command "
       "acknowledge_active_break_surface_visible missing required key token"},
      {"acknowledge_active_break_surface_visible", {{"token", "t"}, {"requestId", -1}}, false,
       "invalid args `requestId` for command `acknowledge_active_break_surface_visible`: ", true},
      {"acknowledge_active_break_surface_visible", {{"token", "t"}, {"requestId", 18446744073709551615ull}}, true,
       "true"},
      // Optional arguments may be missing or null; the required one is still named.
      {"activate_overlay_window", {{"windowLabel", "overlay-0"}}, true, "false"},
      {"activate_overlay_window", {{"windowLabel", "overlay-0"}, {"surfaceToken", nullptr}}, true, "false"},
      {"activate_overlay_window", {{"surfaceToken", "t"}, {"surfaceRequestId", 3}}, false,
       "invalid args `windowLabel` for command `activate_overlay_window`: command activate_overlay_window missing "
       "required key windowLabel"},
      {"activate_overlay_window", {{"windowLabel", "o"}, {"surfaceRequestId", 1.5}}, false,
       "invalid args `surfaceRequestId` for command `activate_overlay_window`: ", true},
      {"acknowledge_gamification_summary", {{"achievementIds", {"a", "b"}}, {"enabled", true}}, true, "null"},
      {"acknowledge_gamification_summary", {{"achievementIds", {"a", 1}}, {"enabled", true}}, false,
       "invalid args `achievementIds` for command `acknowledge_gamification_summary`: ", true},
      {"acknowledge_gamification_summary", {{"achievementIds", json::array()}, {"enabled", "yes"}}, false,
       "invalid args `enabled` for command `acknowledge_gamification_summary`: ", true},
      // A command without page arguments takes whatever it is sent.
      {"get_platform_flags", {{"anything", 1}}, true, R"({"a":1})"},
      {"get_platform_flags", "text", true, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    Answers answers;
    ASSERT_TRUE(call(c.name, c.args, answers)) << c.name;
    // Every command in the table is synchronous, so its answer is already there when call returns,
    // and got can be read without waiting or locking.
    ASSERT_EQ(answers.got.size(), 1u) << c.name << " " << c.args.dump();
    EXPECT_EQ(answers.got[0].first, c.ok) << c.name << " " << c.args.dump();
    // A successful answer is written in the table as JSON already; a rejection is written as plain
    // text and needs quoting first.
    const std::string expected = c.ok ? c.answer : quoted(c.answer);
    if (c.prefix) {
      const std::string text = json::parse(answers.got[0].second).get<std::string>();
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // check.
      EXPECT_EQ(text.rfind(c.answer, 0), 0u) << text;
      EXPECT_GT(text.size(), c.answer.size()) << "the reader's description follows the prefix";
    } else {
      EXPECT_EQ(answers.got[0].second, expected) << c.name << " " << c.args.dump();
    }
  }
}

TEST_F(DispatcherTest, BodyRunsOnlyWhenEveryParameterIsObtained) {
  Answers a;
  // Lacks seconds, so it must leave no line in seen_; the expected list therefore begins with the
  // second call.
  call("postpone_break", json::object(), a);
  call("postpone_break", {{"seconds", 30}}, a);
  call("acknowledge_active_break_surface_visible", {{"token", "tok"}, {"requestId", 7}}, a, "overlay-1");
  EXPECT_EQ(seen_, (std::vector<std::string>{"postpone 30", "ack overlay-1 tok 7"}));
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"Postpone_break", "postpone_break ", "postponebreak", "", "postpone"}) {
    Answers a;
    shell::PageCall c;
    c.name = name;
    c.responder = a.responder();
    // A second owner keeps the responder alive after the call is moved away. Otherwise it could be
    // dropped, which rejects it, and there would be nothing left to ask whether the dispatcher had
    // answered.
    auto keep = c.responder;
    EXPECT_FALSE(invoke_dispatcher(table_, app_, std::move(c))) << name;
    EXPECT_FALSE(keep->answered()) << name;
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedNamingTheFirstArgument) {
  Answers a;
  call("postpone_break", nullptr, a, "settings", /*bytes=*/true);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].second,
            quoted("invalid args `seconds` for command `postpone_break`: command postpone_break expected a value for "
                   "key seconds but the IPC call used a bytes payload"));
}

TEST_F(DispatcherTest, ArgumentsTheReaderCouldNotTakeAreAnsweredWithItsReason) {
  // As the shell hands over a page's text that holds a lone surrogate.
  const std::string reason = "lone leading surrogate in hex escape at line 1 column 19";
  // One synchronous and one task command, since both kinds must give the reader's reason.
  const char* names[] = {"postpone_break", "snooze_break"};
  Answers answers[2];
  for (int i = 0; i < 2; ++i) {
    shell::PageCall c;
    c.label = "settings";
    c.name = names[i];
    c.args.value = nullptr;
    // The value is null as well, yet the answer must carry this reason and not the missing-key
    // text.
    c.args.error = reason;
    c.responder = answers[i].responder();
    ASSERT_TRUE(invoke_dispatcher(table_, app_, std::move(c)));
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(answers[i].wait_for(1)) << names[i];
  executor_->stop();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answers[i].got, (std::vector<std::pair<bool, std::string>>{
                                  {false, quoted("invalid args `seconds` for command `" + std::string(names[i]) +
                                                 "`: " + reason)}}));
  }
  // A command that reads no page argument is not troubled by them.
  Answers flags;
  shell::PageCall c;
  c.name = "get_platform_flags";
  c.args.value = nullptr;
  c.args.error = reason;
  c.responder = flags.responder();
  ASSERT_TRUE(invoke_dispatcher(table_, app_, std::move(c)));
  ASSERT_EQ(flags.got.size(), 1u);
  EXPECT_EQ(flags.got[0].second, R"({"a":1})");
  std::lock_guard lock(seen_mutex_);
  // Only the last command left a line, so neither refused body ran.
  EXPECT_EQ(seen_, std::vector<std::string>{"flags"});
}

TEST_F(DispatcherTest, StateNotYetManagedIsRefused) {
  Answers a;
  call("skip_break", json::object(), a);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(a.got[0].first);
  // Only the mention of the state and of the command is checked, not the full wording.
  EXPECT_NE(a.got[0].second.find("state"), std::string::npos);
  EXPECT_NE(a.got[0].second.find("skip_break"), std::string::npos);
}

TEST_F(DispatcherTest, BodyRefusalReachesThePageUnchanged) {
  app_.set_state(std::make_shared<AppState>());
  Answers a;
  call("skip_break", json::object(), a);
  ASSERT_EQ(a.got.size(), 1u);
  // The body's text arrives with no "invalid args" prefix; that form belongs to failed argument
  // reading.
  EXPECT_EQ(a.got[0], std::make_pair(false, quoted("Skip not allowed in current discipline mode")));
}

TEST_F(DispatcherTest, ThrowingBodyIsAnsweredOnce) {
  Answers a;
  call("explodes", json::object(), a);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], std::make_pair(false, quoted("kaput")));
}

TEST_F(DispatcherTest, AsyncCommandIsAnsweredOnceFromItsTask) {
  Answers ok, missing;
  EXPECT_TRUE(call("snooze_break", {{"seconds", 60}}, ok));
  EXPECT_TRUE(call("snooze_break", json::object(), missing));
  ASSERT_TRUE(ok.wait_for(1));
  ASSERT_TRUE(missing.wait_for(1));
  // The whole lists are compared after the stop, so a second answer delivered by then would fail
  // the test.
  executor_->stop();
  EXPECT_EQ(ok.got, (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
  EXPECT_EQ(missing.got, (std::vector<std::pair<bool, std::string>>{
                             {false, quoted("invalid args `seconds` for command `snooze_break`: command snooze_break "
                                            "missing required key seconds")}}));
  std::lock_guard lock(seen_mutex_);
  EXPECT_EQ(seen_, (std::vector<std::string>{"snooze 60"}));
}

// A blocking body runs on the blocking pool: the dispatcher returns to the (UI) thread that
// handed the call over while the body still waits, and the answer comes from the pool.
TEST_F(DispatcherTest, BlockingCommandRunsOffTheCallingThreadAndAnswersFromThere) {
  // Holds the body back until the test releases it. The body captures a shared_future because that
  // can be copied, and the other promise sits behind a shared_ptr because a promise cannot.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ran_on = std::make_shared<std::promise<std::thread::id>>();
  table_.add_blocking("import_custom_background",
                      [released, ran_on](AppHandle&, std::string& path) -> Outcome<std::string> {
                        // Must come before the wait: the test releases the body only after it has
                        // learned the thread.
                        ran_on->set_value(std::this_thread::get_id());
                        released.wait();
                        return "stored " + path;
                      },
                      app, arg<std::string>("sourcePath"));
  ASSERT_EQ(table_.find("import_custom_background")->kind, Kind::Blocking);
  Answers stored, missing;
  // If the body ran on this thread the call would never return, because release is set only
  // further down.
  EXPECT_TRUE(call("import_custom_background", {{"sourcePath", "/a.png"}}, stored));
  EXPECT_TRUE(call("import_custom_background", json::object(), missing));
  // Back here while the body waits for the disk.
  auto on = ran_on->get_future();
  ASSERT_EQ(on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id());
  // The body is still held, so nothing can have answered yet.
  EXPECT_TRUE(stored.got.empty());
  release.set_value();
  ASSERT_TRUE(stored.wait_for(1));
  ASSERT_TRUE(missing.wait_for(1));
  EXPECT_EQ(stored.got, (std::vector<std::pair<bool, std::string>>{{true, quoted("stored /a.png")}}));
  EXPECT_FALSE(missing.got[0].first);
}

TEST(Responder, FirstAnswerWinsAndADroppedOneRejects) {
  std::vector<std::pair<bool, std::string>> got;
  {
    shell::Responder r([&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
    EXPECT_TRUE(r.resolve(json(1)));
    // The first answer stands: later ones return false and do not reach the callback.
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve_null());
  }
  {
    // Left unanswered on purpose. Its destruction at the end of the block must deliver a
    // rejection, so that a page is not left waiting.
    shell::Responder r([&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));
  EXPECT_FALSE(got[1].first);
}

TEST(CommandTable, HoldsTheBodiesThatExist) {
  // Built from the program's own command services, unlike the hand-filled table of the fixture.
  // Only the presence of names is checked; no body is run.
  CommandTable table = build_command_table(tovrane::testing::program_command_services_for_test());
  for (const char* name : {"get_settings", "get_locale", "get_recent_breaks", "get_statistics"}) {
    EXPECT_TRUE(table.contains(name)) << name;
  }
  EXPECT_FALSE(table.contains("plugin:event|listen"));
}

}  // namespace
}  // namespace tovrane::commands
