/*
 * Checks the in-memory log sink that lets a test read back what was logged without the real
 * logging set-up. Events written while a sink is alive come back as structured records, whichever
 * thread wrote them. The lifetime of the sink is what counts: with no subscriber present,
 * destroying the last sink turns logging off again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "logging/logging_testing.h"

namespace tovrane::log {
namespace {

using testing::CaptureSink;

TEST(CaptureSink, RecordsEveryLevelWithoutInitLogging) {
  CaptureSink logs;
  EXPECT_TRUE(enabled(Level::Trace, "tovrane_lib::anything"));
  trace("tovrane_lib::settings", "t");
  warn("tovrane_lib::settings", "Settings file unreadable", {{"error", "bad"}, {"attempt", 2}});
  bridge_plain_record(Level::Info, "qt.core", "from the shell");

  const auto events = logs.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, Level::Trace);
  EXPECT_EQ(events[1].target, "tovrane_lib::settings");
  EXPECT_EQ(events[1].message, "Settings file unreadable");
  EXPECT_EQ(events[1].field("error"), nlohmann::ordered_json("bad"));
  EXPECT_EQ(events[1].field("attempt"), nlohmann::ordered_json(2));
  EXPECT_EQ(events[1].field("missing"), std::nullopt);
  EXPECT_EQ(events[2].target, "qt.core");
  EXPECT_TRUE(events[2].bridged);
  EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::settings", "Settings file unreadable"));
  EXPECT_FALSE(logs.contains(Level::Error, "tovrane_lib::settings", "Settings file unreadable"));
  EXPECT_EQ(logs.events_for("qt.core").size(), 1u);
  logs.clear();
  EXPECT_TRUE(logs.events().empty());
}

TEST(CaptureSink, OnlyWhileInScopeAndFromAnyThread) {
  info("tovrane_lib::x", "before");
  {
    CaptureSink outer;
    {
      CaptureSink inner;
      // Joining first makes sure the worker's event is recorded before the count is read.
      std::thread([] { info("tovrane_lib::x", "from a worker"); }).join();
      EXPECT_EQ(inner.events().size(), 1u);
    }
    info("tovrane_lib::x", "after inner");
    // Two: the worker's event reached this sink as well as the inner one, then came "after inner".
    // "before" was logged ahead of both sinks.
    EXPECT_EQ(outer.events().size(), 2u);
  }
  // No sink and no subscriber: nothing is enabled any more.
  EXPECT_FALSE(enabled(Level::Error, "tovrane_lib::x"));
}

}  // namespace
}  // namespace tovrane::log
