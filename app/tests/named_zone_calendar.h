#pragma once
// Test support: a calendar for one zone of the zoneinfo database ("Europe/Madrid"), whatever the
// process's own zone, so a test writes its dates in the zone it means. The C library keeps one
// zone per process, chosen by TZ: this switches TZ only under the lock the process's own
// calendar reads it under, and puts it back before letting go.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/clock.h"
#include "runtime/local_zone.h"

namespace tovrane::test_support {

// Whether TZ may name a zone of the zoneinfo database. The Windows C runtime reads only rules
// written out in TZ ("CET-1CEST"), and would take any other name for UTC.
inline bool tz_takes_zone_names() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// Sets TZ to a value, or removes it, and has the C library read it again.
inline void set_tz(const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s("TZ", value ? value->c_str() : "");
  _tzset();
#else
  if (value) {
    setenv("TZ", value->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

class NamedZoneCalendar final : public runtime::LocalCalendar {
 public:
  // Throws std::invalid_argument when the name is empty or names no installed zone.
  explicit NamedZoneCalendar(std::string zone_name) {
    if (!tz_takes_zone_names()) {
      throw std::invalid_argument("time zones by name are not available on this system: " + zone_name);
    }
    if (!plausible(zone_name) || !installed(zone_name)) throw std::invalid_argument("unknown time zone: " + zone_name);
    zone_ = std::move(zone_name);
  }

  int utc_offset_seconds(runtime::UnixNanos instant) const override {
    std::lock_guard lock(local_zone::tz_mutex());
    const char* current = std::getenv("TZ");
    const std::optional<std::string> saved = current ? std::optional<std::string>(current) : std::nullopt;
    set_tz(zone_);
    const int offset = local_zone::utc_offset_seconds(runtime::unix_seconds(instant));
    set_tz(saved);
    return offset;
  }

 private:
  static bool plausible(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.size() > 255) return false;
    for (char c : name) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '_' || c == '-' || c == '+';
      if (!ok) return false;
    }
    // The name is looked up under the zone directory only: no "..", no empty components.
    return name.find("..") == std::string::npos && name.find("//") == std::string::npos && name.back() != '/';
  }

  static bool installed(const std::string& name) {
    const char* dir = std::getenv("TZDIR");
    std::ifstream in(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 'T' && magic[1] == 'Z' && magic[2] == 'i' && magic[3] == 'f';
  }

  std::string zone_;
};

}  // namespace tovrane::test_support
