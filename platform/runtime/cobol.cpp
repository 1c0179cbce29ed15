// The binding to a GnuCOBOL run-time running in the host process, looked up
// with dlsym so that the library neither links nor needs it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime.h"

namespace oahoa::runtime {
namespace {

template <typename F>
void lookUp(F*& slot, const char* symbol) {
  if (slot == nullptr) slot = reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, symbol));
}

// Program names the run-time may look up: letters, digits, '-' and '_' only,
// so that no name can make it load a file by path.
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > ProgramRegistry::kMaxNameLength) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

const void* objectBase(const void* address) {
  Dl_info info{};
  return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

bool systemObject(const char* path) {
  if (path == nullptr) return false;
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  for (const char* prefix : {"libc.so", "libm.so", "libdl.so", "libpthread.so", "ld-linux", "libstdc++.so",
                             "libgcc_s.so", "libcob.so", "libasan.so", "libubsan.so", "linux-vdso"})
    if (std::strncmp(base, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// Whether the run-time can find the program without a search of its own, which
// would also look in the current directory, where anyone may have left a
// module: it is in the process already, or a module of that name lies in an
// absolute directory of COB_LIBRARY_PATH and is loaded here first, so that the
// run-time finds it among the loaded objects.
bool reachableWithoutSearch(const std::string& name) {
  if (dlsym(RTLD_DEFAULT, name.c_str()) != nullptr) return true;
  const char* value = std::getenv("COB_LIBRARY_PATH");
  std::string_view rest(value ? value : "");
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      const std::string path = std::string(dir) + "/" + name + ".so";
      if (::access(path.c_str(), R_OK) == 0 && dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr)
        return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

bool CobolRuntime::bind() {
  if (symbols_.isInitialized && symbols_.resolve && symbols_.call) return true;
  if (searchedInVain_) return false;
  lookUp(symbols_.isInitialized, "cob_is_initialized");
  lookUp(symbols_.resolve, "cob_resolve_cobol");
  lookUp(symbols_.call, "cob_call");
  lookUp(symbols_.cancel, "cob_cancel");
  lookUp(symbols_.stopRun, "cob_stop_run");
  const bool bound = symbols_.isInitialized && symbols_.resolve && symbols_.call;
  searchedInVain_ = !bound;
  if (bound) {
    boundCall_.store(symbols_.call, std::memory_order_release);
    boundIsInitialized_.store(symbols_.isInitialized, std::memory_order_release);
  }
  return bound;
}

bool CobolRuntime::active() {
  // Asked on every program call: once bound, no lock is needed.
  if (const auto isInitialized = boundIsInitialized_.load(std::memory_order_acquire))
    return isInitialized() != 0;
  std::lock_guard lock(mutex_);
  return bind() && symbols_.isInitialized() != 0;
}

// The process resolves names against every loaded object, so a probe for
// "remove" could find the C library's function: only entries that lie outside
// this library, the run-time and the system libraries count as COBOL programs.
bool CobolRuntime::isCobolProgram(void* entry) const {
  Dl_info info{};
  if (entry == nullptr || !dladdr(entry, &info)) return false;
  static const int self = 0;
  if (info.dli_fbase == objectBase(&self)) return false;
  if (info.dli_fbase == objectBase(reinterpret_cast<const void*>(symbols_.call))) return false;
  if (info.dli_fbase == objectBase(reinterpret_cast<const void*>(&::remove))) return false;
  return !systemObject(info.dli_fname);
}

std::optional<std::string> CobolRuntime::find(std::string_view name) {
  if (!plainName(name)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const std::string key = ascii::lower(name);
  if (auto it = found_.find(key); it != found_.end()) return it->second;
  if (!bind()) return std::nullopt;
  std::vector<std::string> spellings{std::string(name)};
  for (std::string s : {ascii::upper(name), key})
    if (s != spellings.front() && (spellings.size() < 2 || s != spellings[1])) spellings.push_back(s);
  std::optional<std::string> result;
  for (const std::string& s : spellings)
    if (reachableWithoutSearch(s) && isCobolProgram(symbols_.resolve(s.c_str(), 0, 0))) {
      result = s;
      break;
    }
  found_[key] = result;
  return result;
}

int32_t CobolRuntime::call(const std::string& spelling, int argc, void** argv) {
  int (*callProgram)(const char*, int, void**) = boundCall_.load(std::memory_order_acquire);
  if (callProgram == nullptr) {
    std::lock_guard lock(mutex_);
    callProgram = symbols_.call;
  }
  return callProgram(spelling.c_str(), argc, argv);
}

void CobolRuntime::cancel(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it = found_.find(ascii::lower(name));
  if (it == found_.end()) return;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  if (it->second && symbols_.cancel && symbols_.isInitialized && symbols_.isInitialized())
    symbols_.cancel(it->second->c_str());
  if (!it->second) found_.erase(it);  // probe again at the next call
}

void CobolRuntime::forgetMisses() {
  std::lock_guard lock(mutex_);
  searchedInVain_ = false;
  std::erase_if(found_, [](const auto& entry) { return !entry.second.has_value(); });
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void CobolRuntime::stopRun(int32_t returnCode) {
  void (*stop)(int) = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (bind() && symbols_.isInitialized() != 0) stop = symbols_.stopRun;
  }
  if (stop != nullptr) stop(returnCode);
}

}  // namespace oahoa::runtime
