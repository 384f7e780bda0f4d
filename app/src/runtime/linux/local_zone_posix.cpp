/*
 * Looks up a zone offset through the C library, giving 0 when the conversion fails.
 */
#include <stdlib.h>
#include <time.h>

#include "runtime/local_zone.h"

namespace tovrane::local_zone {

int utc_offset_seconds(std::int64_t unix_secs) {
  // localtime_r alone need not notice a changed TZ.
  tzset();
  const time_t t = static_cast<time_t>(unix_secs);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace tovrane::local_zone
