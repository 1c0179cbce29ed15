// The run-time side of the default platform: the binding to a COBOL run-time
// found in the process, library loading, and the program registry.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "oahoa/ascii_case.h"
#include "programs.h"

namespace oahoa::runtime {

// Once a COBOL run-time is up in the process, gives it a cancel routine for
// every entry point, so that its CANCEL "OAHOAnn" releases that entry point.
// Cheap after the first call; does nothing in a process without one. Defined
// where the entry points are (cobol_cancel.cpp, built into the library), so
// absent from a build of the platform alone.
[[gnu::weak]] void offerCancelToCobol() noexcept;

// A COBOL run-time that the host process runs, found at run time by symbol
// lookup; nothing is linked against it. Inactive when the process has none.
class CobolRuntime {
 public:
  // Whether the process has an initialised COBOL run-time right now.
  bool active();
  // The spelling (as given, upper case, lower case) under which the run-time
  // finds a COBOL program of this name, probing without raising its error.
  // Only programs already in the process and modules in absolute directories
  // of COB_LIBRARY_PATH count: the run-time's own search would also load a
  // module from the current directory.
  std::optional<std::string> find(std::string_view name);
  int32_t call(const std::string& spelling, int argc, void** argv);
  // Cancels the program in the run-time, so that its next call starts afresh.
  void cancel(std::string_view name);
  // Stops the run through the run-time; returns only when there is none.
  void stopRun(int32_t returnCode);
  // Names found missing are not probed again until a library is loaded.
  void forgetMisses();
  // Changes whenever an answer of find() may change (misses forgotten, a
  // program cancelled), so that a caller may keep an answer while it stays.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Symbols {
    int (*isInitialized)() = nullptr;
    void* (*resolve)(const char* name, int foldCase, int raiseError) = nullptr;
    int (*call)(const char* name, int argc, void** argv) = nullptr;
    void (*cancel)(const char* name) = nullptr;
    void (*stopRun)(int status) = nullptr;
  };
  bool bind();
  bool isCobolProgram(void* entry) const;

  std::mutex mutex_;
  Symbols symbols_;
  // A failed search is not repeated on every call (a failing dlsym costs
  // microseconds) until a newly loaded library may have brought the run-time.
  bool searchedInVain_ = false;
  std::map<std::string, std::optional<std::string>> found_;  // by lower-case name
  std::atomic<uint64_t> generation_{1};
  // Set once the run-time is bound, never changed after: the per-call checks
  // read them without the mutex.
  std::atomic<int (*)()> boundIsInitialized_{nullptr};
  std::atomic<int (*)(const char*, int, void**)> boundCall_{nullptr};
};

// Loads libraries by file name ("x.dll" is found as x.so or libx.so) from the
// directories of OAHOA_LIBRARY_PATH, then COB_LIBRARY_PATH; relative and empty
// entries are ignored, which the first search says once on standard error.
// Each name is tried once per process; a missing library gives no handle and
// no message.
class LibraryLoader {
 public:
  // The handle, and whether this call loaded something new.
  void* load(std::string_view fileName, bool* loadedNow = nullptr);

 private:
  void* open(std::string_view fileName);
  std::mutex mutex_;
  bool warnedRelative_ = false;
  std::map<std::string, void*> tried_;
};

using HostProgram = int32_t (*)(void* user, int argc, void** argv);

// Programs by name, without regard to letter case. A call goes to the host's
// program of that name, else to the COBOL run-time's, else to the built-in
// one. A release brings a program back to its initial state.
class ProgramRegistry {
 public:
  static constexpr size_t kMaxNameLength = 64;

  explicit ProgramRegistry(CobolRuntime* cobol);
  // Adds or replaces the host's program; nullptr removes it (a built-in of the
  // same name then answers again). 0, or -1 for a missing or over-long name.
  int add(const char* name, HostProgram program, void* user);
  // The program's result; -1, with one message on standard error and the
  // arguments untouched, when no program answers to the name.
  int32_t call(const char* name, int argc, void** argv);
  void release(const char* name);

 private:
  struct Slot {
    const programs::Builtin* builtin = nullptr;
    std::shared_ptr<programs::Program> instance;
    HostProgram host = nullptr;
    void* user = nullptr;
    // The COBOL run-time's answer for this name, valid while the run-time's
    // generation is cobolGeneration (0: not asked yet).
    uint64_t cobolGeneration = 0;
    std::optional<std::string> cobolSpelling;
  };
  // The slot of a usable name, looked up without allocating; nullptr when none.
  Slot* findSlot(const char* name);
  // findSlot through a few names as last spelt: the service programs of every
  // entry-point call are found by a compare instead of a folded tree search.
  Slot* recentSlot(const char* name, size_t length);

  CobolRuntime* cobol_;
  std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> slots_;  // by lower-case name
  // Emptied whenever a slot is added or removed; a slot's address is stable
  // until it is removed.
  struct Recent {
    char name[kMaxNameLength];
    size_t length = 0;  // 0: unused
    Slot* slot = nullptr;
  };
  std::array<Recent, 4> recent_{};
  size_t nextRecent_ = 0;
};


// The process-wide instances behind the default platform.
CobolRuntime& cobolRuntime();
LibraryLoader& libraryLoader();
ProgramRegistry& programRegistry();

}  // namespace oahoa::runtime
