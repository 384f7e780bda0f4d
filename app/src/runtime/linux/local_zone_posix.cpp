#include <stdlib.h>
#include <time.h>

#include "runtime/local_zone.h"

namespace tovrane::local_zone {

bool takes_zone_names() { return true; }

int utc_offset_seconds(std::int64_t unix_secs) {
  tzset();
  const time_t t = static_cast<time_t>(unix_secs);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

void set_tz(const std::optional<std::string>& value) {
  if (value) {
    setenv("TZ", value->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace tovrane::local_zone
