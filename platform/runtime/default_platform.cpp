// The default platform: the embedded record manager, the program registry,
// library loading, the stop of the run, the local clock and ASCII case folding.
#include "oahoa/default_platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "oahoa/recman.h"
#include "runtime.h"


namespace oahoa::runtime {

// The three are made once and never destroyed. A COBOL run-time stops the
// process with exit() from its signal handler, possibly in the middle of one
// of our calls: a destructor at exit would then close the catalog through the
// record manager while the interrupted call holds it, and wait for ever.
// The system closes every file of an ending process; nothing is lost.
CobolRuntime& cobolRuntime() {
  static CobolRuntime* runtime = new CobolRuntime;
  return *runtime;
}

LibraryLoader& libraryLoader() {
  static LibraryLoader* loader = new LibraryLoader;
  return *loader;
}

ProgramRegistry& programRegistry() {
  static ProgramRegistry* registry = new ProgramRegistry(&cobolRuntime());
  return *registry;
}

void note(void* host, const char* text);  // note.cpp
int preloadList(void* host, int list, const char* const** names);  // preload_lists.cpp

namespace {

int32_t recordManager(void*, uint16_t* operation, uint16_t* status, void* position, void* data,
                      uint16_t* length, void* key, int16_t* keyNumber, void* text, void* word) {
  if (offerCancelToCobol) offerCancelToCobol();  // a COBOL CANCEL of an entry point's name then releases it
  return _BTRV(operation, status, position, data, length, key, keyNumber, text, word);
}

int32_t callProgram(void*, const char* name, int argc, void** argv) {
  return programRegistry().call(name, argc, argv);
}

void releaseProgram(void*, const char* name) { programRegistry().release(name); }

void* loadLibrary(void*, const char* fileName) {
  if (fileName == nullptr) return nullptr;
  bool loadedNow = false;
  void* handle = libraryLoader().load(fileName, &loadedNow);
  if (loadedNow) cobolRuntime().forgetMisses();  // the new library may bring programs
  return handle;
}

void stopRun(void*, int32_t returnCode) {
  cobolRuntime().stopRun(returnCode);  // returns only without a COBOL run-time
  std::fflush(nullptr);  // our logs are written unbuffered; this is for the host's streams
  std::exit(returnCode);
}

// The local time, converted once per second: every call asks for the date
// and the time twice, and a conversion costs more than the clock read.
void localTime(tm* local, long* hundredths) {
  thread_local time_t convertedSecond = -1;
  thread_local tm converted{};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != convertedSecond) {
    localtime_r(&now.tv_sec, &converted);
    convertedSecond = now.tv_sec;
  }
  *local = converted;
  *hundredths = now.tv_nsec / 10000000;
}

void putTwo(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

void currentDate(void*, char digits[8]) {
  tm local{};
  long hundredths;
  localTime(&local, &hundredths);
  const int year = local.tm_year + 1900;
  putTwo(digits, year / 100);
  putTwo(digits + 2, year % 100);
  putTwo(digits + 4, local.tm_mon + 1);
  putTwo(digits + 6, local.tm_mday);
}

void currentTime(void*, char digits[8]) {
  tm local{};
  long hundredths;
  localTime(&local, &hundredths);
  putTwo(digits, local.tm_hour);
  putTwo(digits + 2, local.tm_min);
  putTwo(digits + 4, local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second reads as :59
  putTwo(digits + 6, static_cast<int>(hundredths));
}

// Only the ASCII letters change; bytes of other code pages stay as they are.
uint8_t upperCase(void*, char* field, uint16_t length) {
  ascii::upperInPlace(field, length);
  return 0;
}

uint8_t lowerCase(void*, char* field, uint16_t length) {
  ascii::lowerInPlace(field, length);
  return 0;
}

const oahoa_platform kDefaultPlatform = {
    OAHOA_PLATFORM_VERSION, nullptr,     recordManager, callProgram, releaseProgram, loadLibrary,
    stopRun,                currentDate, currentTime,   upperCase,   lowerCase,   note,
    preloadList,
};

}  // namespace
}  // namespace oahoa::runtime

extern "C" const oahoa_platform* oahoa_default_platform_get(void) {
  return &oahoa::runtime::kDefaultPlatform;
}

extern "C" __attribute__((visibility("default"))) int oahoa_register_program(
    const char* name, int32_t (*program)(void* user, int argc, void** argv), void* user) {
  return oahoa::runtime::programRegistry().add(name, program, user);
}
