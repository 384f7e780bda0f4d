#pragma once
// The two questions the calendar asks the C library about the process's local time zone, each
// answered by this system's own calls (linux/, windows/). Callers hold the lock that guards TZ.
#include <cstdint>
#include <optional>
#include <string>

namespace tovrane::local_zone {

// Re-reads TZ, then gives the offset from UTC, in seconds, of the zone it names at that instant.
int utc_offset_seconds(std::int64_t unix_secs);

// Whether TZ may name a zone of the zoneinfo database ("Europe/Madrid"). The Windows C runtime
// reads only rules written out in TZ ("CET-1CEST"), and would take any other name for UTC.
bool takes_zone_names();

// Sets TZ to a value, or removes it, and has the C library read it again.
void set_tz(const std::optional<std::string>& value);

}  // namespace tovrane::local_zone
