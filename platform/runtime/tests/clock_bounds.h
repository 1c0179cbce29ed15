// Readings of the local clock in the platform's digits, for checking a date or
// a time the library took between two of them.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace oahoa::testing {

struct ClockReading {
  std::string date;  // YYYYMMDD
  std::string time;  // HHMMSScc
};

inline ClockReading readClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[48], time[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d%02ld", local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                now.tv_nsec / 10000000);
  return {date, time};
}

// Whether `value` lies from `before` to `after`; a time read across midnight
// wraps, so there the span is what follows `before` or precedes `after`.
inline bool withinReadings(const std::string& value, const std::string& before, const std::string& after) {
  if (value.size() != before.size()) return false;
  return before <= after ? before <= value && value <= after : before <= value || value <= after;
}

}  // namespace oahoa::testing
