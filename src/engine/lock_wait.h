// The engine's wait for a locked record: the repeat on 84 with a growing
// sleep, one notice once the wait lasts, and the OAHOA_LOCK_WAIT bound.
#pragma once

#include <cstdint>

namespace oahoa::engine {

struct Call;

// What a wait reads the time from and sleeps with.
struct WaitClock {
  int64_t (*nowMs)(void* user);              // a steady clock in milliseconds
  void (*sleepMs)(void* user, uint32_t ms);  // may return early on a signal
  void* user;
};

// Every later wait uses *clock (copied); nullptr restores the steady clock and
// a plain sleep. For tests, which must not spend real time in a wait.
void setWaitClock(const WaitClock* clock);

// How long a wait lasts before it writes its notice.
inline constexpr int64_t kLockNoticeMs = 10'000;

// One wait, from the first 84 of an access to its end. The setting is read
// once, at the first 84.
class LockWait {
 public:
  // After an 84: sleeps, then true (make the call again); false once the
  // bound has passed, so that the caller gets the 84.
  bool beforeRepeat(Call& c, const char* fileName, uint16_t operation);

 private:
  bool started_ = false;
  bool noted_ = false;
  int64_t startMs_ = 0;
  int64_t boundMs_ = -1;  // -1: no bound
  uint32_t delayMs_ = 0;
};

}  // namespace oahoa::engine
