// The program registry: host programs, then the COBOL run-time, then the
// built-in service programs, all by name without regard to letter case.
#include <cstdio>
#include <cstring>
#include <exception>

#include "runtime.h"

namespace oahoa::runtime {

namespace {

// The length of a usable name; 0 for a missing, empty or over-long one.
size_t usableLength(const char* name) {
  if (name == nullptr) return 0;
  const size_t n = strnlen(name, ProgramRegistry::kMaxNameLength + 1);
  return n <= ProgramRegistry::kMaxNameLength ? n : 0;
}

bool usableName(const char* name) { return usableLength(name) > 0; }

}  // namespace

ProgramRegistry::ProgramRegistry(CobolRuntime* cobol) : cobol_(cobol) {
  for (const programs::Builtin& b : programs::builtins()) slots_[ascii::lower(b.name)].builtin = &b;
}

int ProgramRegistry::add(const char* name, HostProgram program, void* user) {
  if (!usableName(name)) return -1;
  std::lock_guard lock(mutex_);
  recent_ = {};  // a slot may come or go
  const std::string key = ascii::lower(name);
  if (program == nullptr) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return 0;
    it->second.host = nullptr;
    it->second.user = nullptr;
    if (it->second.builtin == nullptr) slots_.erase(it);
    return 0;
  }
  Slot& slot = slots_[key];
  slot.host = program;
  slot.user = user;
  return 0;
}

ProgramRegistry::Slot* ProgramRegistry::findSlot(const char* name) {
  // Programs are called on every entry-point call: the name is folded into a
  // buffer on the stack rather than a new string.
  char folded[kMaxNameLength];
  const size_t n = strnlen(name, kMaxNameLength);
  for (size_t i = 0; i < n; ++i) folded[i] = ascii::toLower(name[i]);
  const auto it = slots_.find(std::string_view(folded, n));
  return it == slots_.end() ? nullptr : &it->second;
}

ProgramRegistry::Slot* ProgramRegistry::recentSlot(const char* name, size_t n) {
  for (const Recent& r : recent_)
    if (r.length == n && std::memcmp(r.name, name, n) == 0) return r.slot;
  Slot* slot = findSlot(name);
  Recent& r = recent_[nextRecent_++ % recent_.size()];
  std::memcpy(r.name, name, n);
  r.length = n;
  r.slot = slot;
  return slot;
}

int32_t ProgramRegistry::call(const char* name, int argc, void** argv) {
  // Two service programs are called on every entry-point call: the slot is
  // read under the lock with one length measure, and the run-time's spelling
  // is copied only when the run-time has a program of that name.
  const size_t length = usableLength(name);
  const bool usable = length > 0;
  HostProgram host = nullptr;
  void* user = nullptr;
  const programs::Builtin* builtin = nullptr;
  std::shared_ptr<programs::Program> instance;
  bool hasSlot = false;
  uint64_t cobolGeneration = 0;
  std::optional<std::string> cobolSpelling;
  const bool cobolActive = usable && cobol_ != nullptr && cobol_->active();
  if (usable) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = recentSlot(name, length)) {
      hasSlot = true;
      host = slot->host;
      user = slot->user;
      builtin = slot->builtin;
      if (host == nullptr) instance = slot->instance;
      if (host == nullptr && cobolActive) {
        cobolGeneration = slot->cobolGeneration;
        if (cobolGeneration != 0 && slot->cobolSpelling) cobolSpelling = slot->cobolSpelling;
      }
    }
  }
  if (host != nullptr) return host(user, argc, argv);
  if (cobolActive) {
    // The run-time's answer is kept in the slot while nothing that could
    // change it (a library loaded, a program cancelled) has happened since.
    const uint64_t now = cobol_->generation();
    if (!hasSlot || cobolGeneration != now) {
      cobolSpelling = cobol_->find(name);
      if (hasSlot) {
        std::lock_guard lock(mutex_);
        if (Slot* slot = findSlot(name)) {
          slot->cobolGeneration = now;
          slot->cobolSpelling = cobolSpelling;
        }
      }
    }
    if (cobolSpelling) return cobol_->call(*cobolSpelling, argc, argv);
  }
  if (builtin == nullptr) {
    std::fprintf(stderr,
                 "oahoa: no program \"%.*s\" is registered, built in or known to the COBOL run-time; "
                 "the call did nothing\n",
                 static_cast<int>(ProgramRegistry::kMaxNameLength), name ? name : "(null)");
    return -1;
  }
  if (argc < builtin->argumentCount || argv == nullptr) {
    std::fprintf(stderr, "oahoa: program %s takes %d arguments, not %d; the call did nothing\n",
                 builtin->name, builtin->argumentCount, argc);
    return -1;
  }
  for (int i = 0; i < builtin->argumentCount; ++i)
    if (argv[i] == nullptr) {
      std::fprintf(stderr, "oahoa: program %s got no argument %d; the call did nothing\n", builtin->name,
                   i + 1);
      return -1;
    }
  // The instance is kept alive even if the program is released while it runs.
  if (!instance) {
    std::lock_guard lock(mutex_);
    Slot* slot = findSlot(name);  // a built-in's slot stays for the life of the registry
    if (slot == nullptr) return -1;
    if (!slot->instance) slot->instance = builtin->make();
    instance = slot->instance;
  }
  try {
    return instance->call(argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oahoa: program %s failed: %s\n", builtin->name, e.what());
  } catch (...) {
    std::fprintf(stderr, "oahoa: program %s failed\n", builtin->name);
  }
  return -1;
}

void ProgramRegistry::release(const char* name) {
  if (!usableName(name)) return;
  {
    std::lock_guard lock(mutex_);
    if (Slot* slot = findSlot(name)) slot->instance.reset();
  }
  if (cobol_ != nullptr) cobol_->cancel(name);
}

}  // namespace oahoa::runtime
