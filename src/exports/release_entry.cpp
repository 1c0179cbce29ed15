// Releasing an entry point from COBOL: the cancel routines handed to a COBOL
// run-time in the process, and oahoa_release_cobol, which takes a COBOL field.
#include "exports/release_entry.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "entry_table/entry_point_settings.h"
#include "exports/api.h"
#include "oahoa/oahoa.h"

namespace oahoa::exports {
namespace {

// The head of the run-time's module record, as far as it reads it to cancel a
// program: its name, its entry and its cancel routine. The run-time keeps the
// places of these members fixed across versions and adds members only at the
// end; the tail stays zero (no flags set, not active).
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

// The run-time calls a program's cancel routine as routine(-1, 0, 0, 0, 0).
template <size_t I>
int cancelEntry(int, void*, void*, void*, void*) {
  oahoa_release_entry(kEntryTable[I].entryName);
  return 0;
}

using CancelRoutine = int (*)(int, void*, void*, void*, void*);

template <size_t... I>
constexpr std::array<CancelRoutine, kEntryCount> cancelRoutines(std::index_sequence<I...>) {
  return {&cancelEntry<I>...};
}

std::array<CobolModule, kEntryCount> g_modules{};
std::atomic<bool> g_offered{false};
std::mutex g_offerMutex;

// The exported functions, in the order of the table.
const std::array<void*, kEntryCount> kEntryFunctions = {
#define OAHOA_ENTRY(name, parameter_count, ...) reinterpret_cast<void*>(&name),
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
};

}  // namespace

void offerCancelToCobol() noexcept {
  if (g_offered.load(std::memory_order_acquire)) [[likely]]
    return;
  std::lock_guard lock(g_offerMutex);
  if (g_offered.load(std::memory_order_relaxed)) return;
  static auto* const isInitialized = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "cob_is_initialized"));
  static auto* const setCancel = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "cob_set_cancel"));
  if (isInitialized == nullptr || setCancel == nullptr) {
    g_offered.store(true, std::memory_order_release);  // no COBOL run-time: nothing to offer
    return;
  }
  if (isInitialized() == 0) return;  // a run-time not yet started: try again at the next call
  static constexpr auto kRoutines = cancelRoutines(std::make_index_sequence<kEntryCount>{});
  for (size_t i = 0; i < kEntryCount; ++i) {
    // A dynamic CALL of the name finds this entry afterwards: it is the entry
    // point itself.
    CobolModule& module = g_modules[i];
    module.name = kEntryTable[i].entryName;
    module.entry = kEntryFunctions[i];
    module.cancel = reinterpret_cast<void*>(kRoutines[i]);
    setCancel(&module);
  }
  g_offered.store(true, std::memory_order_release);
}

}  // namespace oahoa::exports

// The name is read as a COBOL field: at most 8 characters, ended early by a
// space or a NUL (PIC X(8) "OAHOA47 " or a C string). 0 when released, -1 when
// the field names no entry point.
OAHOA_API int oahoa_release_cobol(const char* name) {
  if (name == nullptr) return -1;
  char text[9] = {};
  for (size_t i = 0; i < 8 && name[i] != '\0' && name[i] != ' '; ++i) text[i] = name[i];
  if (text[0] == '\0') return -1;
  return oahoa_release_entry(text);
}
