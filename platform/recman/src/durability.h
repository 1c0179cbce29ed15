// The durability switch: whether every commit is synced to disk before it is
// acknowledged, set by the host or taken from OAHOA_SYNC.
#pragma once

namespace oahoa::recman::detail {

bool synchronousFull();

}  // namespace oahoa::recman::detail
