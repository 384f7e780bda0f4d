#pragma once
// The one question the calendar asks the C library about the process's local time zone,
// answered by this system's own calls (linux/, windows/).
#include <cstdint>
#include <mutex>

namespace tovrane::local_zone {

// The C library keeps one current zone per process, chosen by TZ. Every query holds this lock,
// and whatever changes TZ (test support does) holds it too and puts TZ back before letting go,
// so a query for the process's own zone never sees a borrowed one.
std::mutex& tz_mutex();

// Re-reads TZ, then gives the offset from UTC, in seconds, of the zone it names at that instant.
// The caller holds tz_mutex().
int utc_offset_seconds(std::int64_t unix_secs);

}  // namespace tovrane::local_zone
