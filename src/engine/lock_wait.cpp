// Waiting for a locked record: sleeps from 1 ms growing to 64 ms, so that a
// long wait costs almost no processor time, each sleep ending early when a
// signal arrives; a notice at 10 s; the bound of OAHOA_LOCK_WAIT seconds.
#include "engine/lock_wait.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/call.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

constexpr uint32_t kFirstDelayMs = 1, kLongestDelayMs = 64;
// Bounds beyond this (about 31 years) are taken as no bound.
constexpr double kLongestBoundSeconds = 1e9;

int64_t steadyNowMs(void*) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One sleep, not resumed when a signal interrupts it: the handler has run, and
// the next attempt comes a little early, which is harmless.
void plainSleepMs(void*, uint32_t ms) {
  timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  ::nanosleep(&span, nullptr);
}

WaitClock g_clock{steadyNowMs, plainSleepMs, nullptr};

// OAHOA_LOCK_WAIT: seconds, a fraction allowed; -1 when unset or not usable.
int64_t boundFromEnvironment(Call& c) {
  const char* text = std::getenv("OAHOA_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  while (end != nullptr && *end == ' ') ++end;
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: OAHOA_LOCK_WAIT=%.40s is not a number of seconds; waiting without bound",
                  c.settings.entryName, text);
    services::note(c.platform, line);
    return -1;
  }
  if (seconds > kLongestBoundSeconds) return -1;
  return static_cast<int64_t>(seconds * 1000.0);
}

}  // namespace

void setWaitClock(const WaitClock* clock) {
  g_clock = clock != nullptr ? *clock : WaitClock{steadyNowMs, plainSleepMs, nullptr};
}

bool LockWait::beforeRepeat(Call& c, const char* fileName, uint16_t operation) {
  const int64_t now = g_clock.nowMs(g_clock.user);
  if (!started_) {
    started_ = true;
    startMs_ = now;
    boundMs_ = boundFromEnvironment(c);
  }
  const int64_t waited = now - startMs_;
  if (boundMs_ >= 0 && waited >= boundMs_) return false;
  if (!noted_ && waited >= kLockNoticeMs) {
    noted_ = true;
    noteLockWait(c, fileName, operation, waited / 1000);
  }
  delayMs_ = delayMs_ == 0 ? kFirstDelayMs : (delayMs_ * 2 > kLongestDelayMs ? kLongestDelayMs : delayMs_ * 2);
  uint32_t sleep = delayMs_;
  if (boundMs_ >= 0 && boundMs_ - waited < sleep) sleep = static_cast<uint32_t>(boundMs_ - waited);
  g_clock.sleepMs(g_clock.user, sleep);
  return true;
}

}  // namespace oahoa::engine
