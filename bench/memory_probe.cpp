// Peak resident memory with every entry point open on a small file, against
// the process before its first call. Prints one JSON object.
// Needs $OAHOA_DATA written by `bench_data catalog all`.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "oahoa/oahoa.h"

namespace {

// Returns the number on the first status line that starts with `field`, or -1 when no line does.
// stol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
long statusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

using Entry6 = int32_t (*)(void*, char*, void*, char*, char*, char*);
using Entry7 = int32_t (*)(void*, char*, void*, void*, char*, char*, char*);
using Entry8 = int32_t (*)(void*, char*, void*, void*, void*, char*, char*, char*);
using Entry9 = int32_t (*)(void*, char*, void*, void*, void*, void*, char*, char*, char*);
using Entry12 = int32_t (*)(void*, char*, void*, void*, void*, void*, void*, void*, void*, char*, char*, char*);

}  // namespace

int main() {
  // Read before the buffers exist and before the first library call, so both count towards the
  // growth.
  const long before = statusKib("VmRSS:");
  std::vector<char> context(OAHOA_COMMON_AREA_SIZE, ' ');
  std::vector<char> record(4096, ' ');
  // Six spare key buffers, enough for the twelve-parameter entry points, which take the most.
  std::vector<std::vector<char>> keys(6, std::vector<char>(512, ' '));
  char operation[5], status[7], keyNumber[4], openMode[3];
  int opened = 0, count = oahoa_entry_count();
  std::string failed;
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    int parameters = 0, length = 0;
    oahoa_entry_info(i, &name, &parameters, &length);
    // The entry point is looked up by name among the symbols already loaded in the process, so it
    // has to be visible to the dynamic linker. One missing name ends the probe with 2 and no JSON.
    void* f = dlsym(RTLD_DEFAULT, name);
    if (!f) return 2;
    // The argument buffers are shared by all entry points, so the ones set here are written afresh
    // for each call and nothing left by the previous one is passed on.
    std::memset(record.data(), ' ', record.size());
    std::memset(record.data(), '0', 64);  // at least the key of the file's first record
    std::memcpy(operation, "00005", 5);
    std::memcpy(keyNumber, "0000", 4);
    std::memcpy(openMode, "000", 3);
    std::memcpy(status, "       ", 7);
    void* r = record.data();
    void *k1 = keys[0].data(), *k2 = keys[1].data(), *k3 = keys[2].data(), *k4 = keys[3].data(),
         *k5 = keys[4].data(), *k6 = keys[5].data();
    // The count includes the context, operation, record, status, key number and open mode, which
    // make six. Further parameters are key buffers between record and status: 9 gives k1 to k3, 12
    // gives k1 to k6. The cast must match the real signature, so an unlisted count stops the probe
    // instead of being called.
    switch (parameters) {
      case 6: reinterpret_cast<Entry6>(f)(context.data(), operation, r, status, keyNumber, openMode); break;
      case 7: reinterpret_cast<Entry7>(f)(context.data(), operation, r, k1, status, keyNumber, openMode); break;
      case 8: reinterpret_cast<Entry8>(f)(context.data(), operation, r, k1, k2, status, keyNumber, openMode); break;
      case 9:
        reinterpret_cast<Entry9>(f)(context.data(), operation, r, k1, k2, k3, status, keyNumber, openMode);
        break;
      case 12:
        reinterpret_cast<Entry12>(f)(context.data(), operation, r, k1, k2, k3, k4, k5, k6, status, keyNumber,
                                     openMode);
        break;
      default: return 2;
    }
    // 0 found, 4 not found: either way the file is open.
    if (std::memcmp(status, "0000000", 7) == 0 || std::memcmp(status, "0000004", 7) == 0)
      ++opened;
    else
      failed += std::string(failed.empty() ? "" : " ") + name + ":" + std::string(status, 7);
  }
  // VmHWM is the kernel's high-water mark of resident memory for the whole process, so it also
  // covers peaks inside a call. It is read before oahoa_release_all, while the files are still
  // open.
  const long peak = statusKib("VmHWM:");
  std::printf("{\"before_kib\": %ld, \"peak_kib\": %ld, \"entry_points\": %d, \"opened\": %d, \"failed\": \"%s\"}\n",
              before, peak, count, opened, failed.c_str());
  oahoa_release_all();
  return 0;
}
