// The local time zone as the Windows C runtime reports it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/clock.h"
#include "runtime/local_zone.h"
#include "named_zone_calendar.h"

namespace tovrane::runtime {
namespace {

constexpr std::int64_t kJanuary = 1768478400;  // 2026-01-15T12:00:00Z
constexpr std::int64_t kJuly = 1784116800;     // 2026-07-15T12:00:00Z

class Win32LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override { test_support::set_tz(saved_); }
  std::optional<std::string> saved_;
};

TEST_F(Win32LocalZone, OffsetsFollowTheRulesInTz) {
  struct Case {
    const char* tz;
    std::int64_t at;
    int offset;
  };
  // Standard time only: when summer time starts is the system's own business (and Wine's C runtime
  // does not apply it reliably).
  for (const Case c : {Case{"UTC0", kJanuary, 0}, Case{"CET-1CEST", kJanuary, 3600},
                       Case{"EST5EDT", kJanuary, -18000}, Case{"IST-5:30", kJuly, 19800},
                       Case{"EST5EDT", -86400 * 200, -18000},  // before 1970: as in early 1970
                       Case{"EST5EDT", 0, -18000}}) {
    test_support::set_tz(std::string(c.tz));
    EXPECT_EQ(local_zone::utc_offset_seconds(c.at), c.offset) << c.tz << " at " << c.at;
  }
}

TEST_F(Win32LocalZone, ZoneNamesAreRefusedRatherThanReadAsUtc) {
  EXPECT_FALSE(test_support::tz_takes_zone_names());
  EXPECT_THROW(test_support::NamedZoneCalendar("Europe/Madrid"), std::invalid_argument);
  test_support::set_tz(std::string("CET-1CEST"));
  const SystemLocalCalendar process_zone;
  EXPECT_EQ(process_zone.utc_offset_seconds(kJanuary * 1'000'000'000LL), 3600);
}

}  // namespace
}  // namespace tovrane::runtime
