// A file layer in front of SQLite's default one that gathers the log frames of
// a write and hands them to the kernel in one write, instead of two per frame.
#pragma once

namespace oahoa::recman::detail {

// The name of the layer, to open a connection with; registered at the first
// call, in front of whatever layer is then the default. Null when SQLite has
// no default layer (it could not be loaded).
const char* gatheredLogLayer();

}  // namespace oahoa::recman::detail
