// The clock the native bench programs stamp with: CLOCK_MONOTONIC in milliseconds, the clock
// Node's `process.hrtime` reads, so their times compare with the bench scripts' own.
#pragma once

#include <time.h>

inline double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}
