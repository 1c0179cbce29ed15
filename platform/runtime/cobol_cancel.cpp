// CANCEL of an entry point's name in a COBOL run-time: once the run-time is up,
// it is given a cancel routine per entry point that releases that entry point.
// Built into the library with the entry points (the platform's own tests have
// none); the default platform calls it at each record-manager call.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "oahoa/oahoa.h"

namespace oahoa::runtime {
namespace {

// The head of the run-time's module record, as far as it reads it to cancel a
// program: its name, its entry and its cancel routine. Release 3 of the
// run-time keeps these members in this order at the start of the record and
// adds members only at the end; the tail stays zero (no flags set, not active).
struct CobolModule {
  void* next;
  void* parameters;
  const char* name;
  const char* formattedDate;
  const char* source;
  void* entry;
  void* cancel;
  unsigned char tail[1024];
};

constexpr const char* kNames[] = {
#define OAHOA_ENTRY(name, parameter_count, ...) #name,
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
};
constexpr size_t kCount = std::size(kNames);

void* const kFunctions[kCount] = {
#define OAHOA_ENTRY(name, parameter_count, ...) reinterpret_cast<void*>(&name),
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
};

// The run-time calls a program's cancel routine as routine(-1, 0, 0, 0, 0).
template <size_t I>
int cancelEntry(int, void*, void*, void*, void*) {
  oahoa_release_entry(kNames[I]);
  return 0;
}

using CancelRoutine = int (*)(int, void*, void*, void*, void*);

template <size_t... I>
constexpr std::array<CancelRoutine, kCount> cancelRoutines(std::index_sequence<I...>) {
  return {&cancelEntry<I>...};
}

std::array<CobolModule, kCount> g_modules{};
std::atomic<bool> g_offered{false};
std::mutex g_offerMutex;

// Only a run-time of release 3, whose module record has the head above.
bool knownRelease() {
  auto* const version = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "libcob_version"));
  const char* text = version ? version() : nullptr;
  return text != nullptr && std::atoi(text) == 3;
}

}  // namespace

void offerCancelToCobol() noexcept;
void offerCancelToCobol() noexcept {
  if (g_offered.load(std::memory_order_acquire)) [[likely]]
    return;
  std::lock_guard lock(g_offerMutex);
  if (g_offered.load(std::memory_order_relaxed)) return;
  auto* const isInitialized = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "cob_is_initialized"));
  auto* const setCancel = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "cob_set_cancel"));
  if (isInitialized == nullptr || setCancel == nullptr || !knownRelease()) {
    g_offered.store(true, std::memory_order_release);  // no run-time we can hand routines to
    return;
  }
  if (isInitialized() == 0) return;  // not yet started: try again at the next call
  static constexpr auto kRoutines = cancelRoutines(std::make_index_sequence<kCount>{});
  for (size_t i = 0; i < kCount; ++i) {
    // A dynamic CALL of the name finds this entry afterwards: it is the entry
    // point itself.
    CobolModule& module = g_modules[i];
    module.name = kNames[i];
    module.entry = kFunctions[i];
    module.cancel = reinterpret_cast<void*>(kRoutines[i]);
    setCancel(&module);
  }
  g_offered.store(true, std::memory_order_release);
}

}  // namespace oahoa::runtime
