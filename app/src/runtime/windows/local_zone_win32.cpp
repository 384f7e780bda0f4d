#include <stdlib.h>
#include <time.h>

#include "runtime/local_zone.h"

namespace tovrane::local_zone {

// The C runtime's broken-down local time has no offset field: the offset is that local time read
// back as if it were UTC, minus the instant.
// It converts no instant whose local time falls before 1970: those take the zone's offset in the
// first days of 1970.
int utc_offset_seconds(std::int64_t unix_secs) {
  _tzset();
  const __time64_t t = unix_secs < 2 * 86400 ? 2 * 86400 : unix_secs;
  struct tm tm {};
  if (_localtime64_s(&tm, &t) != 0) return 0;
  const __time64_t as_utc = _mkgmtime64(&tm);
  if (as_utc == -1) return 0;
  return static_cast<int>(as_utc - t);
}

}  // namespace tovrane::local_zone
