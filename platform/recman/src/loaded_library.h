// A library that an engine loads at its first use instead of linking it, and
// the forwarders that call into it: jobs on other engines' roots never map it.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace oahoa::recman::detail {

struct LibraryToLoad {
  const char* file;  // the name the loader looks for, with its major version
  const char* what;  // said on stderr when it cannot be loaded; null to say nothing
  int flags;         // beside RTLD_NOW | RTLD_LOCAL
};

// The library, opened once; null when it cannot be.
template <const LibraryToLoad& library>
void* loadedLibrary() {
  static void* const handle = [] {
    void* h = ::dlopen(library.file, RTLD_NOW | RTLD_LOCAL | library.flags);
    if (!h && library.what)
      std::fprintf(stderr, "oahoa record manager: the %s library could not be loaded: %s\n", library.what,
                   ::dlerror());
    return h;
  }();
  return handle;
}

template <const LibraryToLoad& library, typename F>
F librarySymbol(const char* name) {
  void* const lib = loadedLibrary<library>();
  return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
}

}  // namespace oahoa::recman::detail

// Defines the C function NAME as a call of LIBRARY's NAME, looked up once;
// FALLBACK is the answer while the library cannot be loaded.
#define OAHOA_FORWARD(library, ret, name, params, args, fallback)                                  \
  extern "C" ret name params {                                                                     \
    static const auto f = ::oahoa::recman::detail::librarySymbol<library, decltype(&name)>(#name); \
    if (!f) return fallback;                                                                       \
    return f args;                                                                                 \
  }
