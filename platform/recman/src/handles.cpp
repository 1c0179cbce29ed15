// The handle table and the position blocks that name its handles: a mark, the
// slot, its generation and the process, so that a stale or copied block is refused.
#include <cstdlib>
#include <cstring>

#include "fork_and_exit.h"
#include "handles.h"
#include "idle_pool.h"

namespace oahoa::recman::detail {
namespace {

constexpr char kMagic[8] = {'o', 'a', 'h', 'R', 'M', 'p', 'b', '1'};

struct BlockHeader {
  char magic[8];
  uint32_t slot, generation;
  int32_t pid;
};

}  // namespace

Manager& manager() {
  static Manager* m = [] {
    auto* created = new Manager;  // never destroyed: handles may outlive static teardown
    std::atexit(checkpointAtExit);
    return created;
  }();
  return *m;
}

Handle* lookup(const void* pos) {
  if (!pos) return nullptr;
  BlockHeader b;
  std::memcpy(&b, pos, sizeof b);
  Manager& m = manager();
  if (std::memcmp(b.magic, kMagic, sizeof kMagic) != 0 || b.slot >= m.slots.size()) return nullptr;
  Handle* h = m.slots[b.slot].get();
  if (!h || h->generation != b.generation || h->pid != b.pid || h->pid != currentPid()) return nullptr;
  return h;
}

void addHandle(void* pos, std::unique_ptr<Handle> h) {
  Manager& m = manager();
  std::size_t slot = 0;
  while (slot < m.slots.size() && m.slots[slot]) ++slot;
  if (slot == m.slots.size()) {
    m.slots.emplace_back();
    m.generations.push_back(0);
  }
  h->slot = uint32_t(slot);
  h->generation = ++m.generations[slot];
  BlockHeader b{};
  std::memcpy(b.magic, kMagic, sizeof kMagic);
  b.slot = h->slot;
  b.generation = h->generation;
  b.pid = h->pid;
  std::memset(pos, 0, kPositionBlockSize);
  std::memcpy(pos, &b, sizeof b);
  m.slots[slot] = std::move(h);
}

void destroy(Handle* h, bool fileInPlace) {
  Manager& m = manager();
  if (h->inTransaction) {
    h->store->rollback();
    std::erase(m.inTransaction, h);
  }
  if (fileInPlace) keepIdle(std::move(h->store));
  m.slots[h->slot].reset();
}

}  // namespace oahoa::recman::detail
