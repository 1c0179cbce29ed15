// The default platform: the embedded record manager, the program registry,
// library loading, the stop of the run, the local clock and ASCII case folding.
#include "oahoa/default_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void putTwo(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// The local clock of one thread. Every call asks for a date and then the time,
// at its start and at its end: the time asked right after a date is that
// date's reading, so that the two describe one instant (never one day's date
// with the next day's time) and the clock is read once for both. The digits
// are converted once per second, since a conversion costs more than a read.
struct LocalClock {
  time_t second = -1;  // the second whose digits follow
  char date[8]{};      // YYYYMMDD
  char time[6]{};      // HHMMSS
  timespec kept{};     // the last date's reading, for the time asked next
  bool hasKept = false;
};
// Initialised at compile time, so that an access is an address and not a
// call through a guard on every read of the clock.
constinit thread_local LocalClock t_clock;

void convert(LocalClock& c, time_t second) {
  if (second == c.second) return;
  tm local{};
  localtime_r(&second, &local);
  const int year = local.tm_year + 1900;
  putTwo(c.date, year / 100);
  putTwo(c.date + 2, year % 100);
  putTwo(c.date + 4, local.tm_mon + 1);
  putTwo(c.date + 6, local.tm_mday);
  putTwo(c.time, local.tm_hour);
  putTwo(c.time + 2, local.tm_min);
  putTwo(c.time + 4, local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second reads as :59
  c.second = second;
}

// Whether a reading is still the present to within a few hundredths, by the
// coarse clock (a fraction of a fine read's cost; it lags by up to one tick).
bool stillNow(const timespec& reading) {
  timespec coarse{};
  clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  const long long apart = (static_cast<long long>(coarse.tv_sec) - reading.tv_sec) * 1000000000LL +
                          (coarse.tv_nsec - reading.tv_nsec);
  return apart > -20000000LL && apart < 20000000LL;
}

void currentDate(void*, char digits[8]) {
  LocalClock& c = t_clock;
  clock_gettime(CLOCK_REALTIME, &c.kept);
  c.hasKept = true;
  convert(c, c.kept.tv_sec);
  std::memcpy(digits, c.date, 8);
}

void currentTime(void*, char digits[8]) {
  LocalClock& c = t_clock;
  timespec now = c.kept;
  if (!c.hasKept || !stillNow(now)) clock_gettime(CLOCK_REALTIME, &now);
  c.hasKept = false;
  convert(c, now.tv_sec);
  std::memcpy(digits, c.time, 6);
  putTwo(digits + 6, static_cast<int>(now.tv_nsec / 10000000));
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
