// The durability switch: set by the host through setSynchronousFull, or else
// taken from OAHOA_SYNC (full: every commit synced before it returns).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "durability.h"
#include "oahoa/recman.h"

namespace oahoa::recman {

namespace {
std::atomic<int> g_syncSetting{-1};  // -1: not set, take the environment
}

void setSynchronousFull(bool full) { g_syncSetting = full ? 1 : 0; }

namespace detail {

bool synchronousFull() {
  int s = g_syncSetting.load();
  if (s >= 0) return s == 1;
  const char* env = std::getenv("OAHOA_SYNC");
  return env && (std::strcmp(env, "full") == 0 || std::strcmp(env, "FULL") == 0);
}

}  // namespace detail
}  // namespace oahoa::recman
