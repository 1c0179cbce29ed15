// The platform binding and the one-line wrappers behind every outside call.
#include "services/services.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "oahoa/common_area.h"

namespace oahoa::services {
namespace {

// The library's own copy of the host's struct, meaningful only while g_hasBound is true. current()
// returns its address, so a later bind changes what holders of that pointer see.
oahoa_platform g_bound{};
bool g_hasBound = false;
// Holds the function and not its result, so the provider is asked at each use. It is
// constant-initialised, so a provider installed by another file's static initialiser is not
// overwritten at start-up.
const oahoa_platform* (*g_defaultProvider)() = nullptr;

// Lists the functions that the wrappers below call without a null test. The later fields note and
// preload_list are left out because their users test for them.
bool complete(const oahoa_platform& p) {
  return p.record_manager && p.call_program && p.release_program && p.load_library && p.stop_run &&
         p.current_date && p.current_time && p.upper_case && p.lower_case;
}

// The bytes of the struct for each version this library knows; 0 for any other.
size_t structSize(uint32_t version) {
  // Each older version ends where the first field of the next one begins: version 1 stops before
  // note, version 2 before preload_list. Version 0 and versions above 3 give 0, which bind
  // refuses.
  switch (version) {
    case 1: return offsetof(oahoa_platform, note);
    case 2: return offsetof(oahoa_platform, preload_list);
    case 3: return sizeof(oahoa_platform);
    default: return 0;
  }
}
static_assert(OAHOA_PLATFORM_VERSION == 3, "a new version needs its struct size above");

// The list as `p` gives it; false when p has none of its own to give.
bool listOf(const oahoa_platform& p, int list, std::span<const char* const>* names) {
  // The version is tested first, because an older struct may end before preload_list and the field
  // must not be read then.
  if (p.version < 3 || p.preload_list == nullptr) return false;
  const char* const* first = nullptr;
  const int count = p.preload_list(p.host, list, &first);
  // A negative count means that the platform has no list to give, and preloadList goes on to the
  // default. A count of 0 is an answer: an empty list, which stops the search.
  if (count < 0) return false;
  *names = count == 0 || first == nullptr ? std::span<const char* const>{}
                                          : std::span<const char* const>(first, static_cast<size_t>(count));
  return true;
}

void writeToStandardError(const char* text) { std::fprintf(stderr, "liboahoa: %s\n", text); }

// N is deduced from the braced list at the call, so the count passed on matches the arguments. The
// array is a temporary that lives until the call returns. Its order is the order the called
// program sees, so it must not be changed.
template <size_t N>
int32_t call(const oahoa_platform& p, const char* name, void* (&&argv)[N]) {
  return p.call_program(p.host, name, static_cast<int>(N), argv);
}

}  // namespace

// Evaluated anew on each use, so a bind or unbind takes effect with the next caller that asks.
const oahoa_platform* current() {
  if (g_hasBound) return &g_bound;
  return g_defaultProvider ? g_defaultProvider() : nullptr;
}

// A refused struct leaves the earlier binding in force, because g_bound and g_hasBound change only
// after both checks have passed.
int bind(const oahoa_platform* platform) {
  if (platform == nullptr) {
    g_hasBound = false;
    return 0;
  }
  // Fields are only ever appended: an older struct ends early and only its own bytes are
  // read; the rest stays zero, so a newer field is present only if its version says so.
  // A version newer than this library may carry fields it cannot know: refused.
  const size_t size = structSize(platform->version);
  if (size == 0) return -1;
  // Checked in a local copy first. For a version 2 struct the bytes up to preload_list are copied
  // and preload_list stays null.
  oahoa_platform copy{};
  std::memcpy(&copy, platform, size);
  if (!complete(copy)) return -1;
  g_bound = copy;
  g_hasBound = true;
  return 0;
}

void setDefaultPlatform(const oahoa_platform* (*provider)()) { g_defaultProvider = provider; }

// The operation code goes out as the address of this function's own parameter, so a change made to
// it does not reach the caller. The context must be present, as the last two arguments point into
// it.
int32_t recordManager(const oahoa_platform& p, uint16_t operation, const ManagerCall& c) {
  return p.record_manager(p.host, &operation, c.status, c.positionBlock, c.data, c.dataLength, c.key,
                          c.keyNumber, c.context + common_area::kManagerTextArg,
                          c.context + common_area::kManagerWordArg);
}

int32_t recordManagerWithoutContext(const oahoa_platform& p, uint16_t operation, const ManagerCall& c) {
  // Stand in for the two CommonArea arguments; they live on the stack, so anything written to them
  // is lost on return.
  char text[15];
  char word[2];
  std::memset(text, ' ', sizeof text);
  std::memset(word, ' ', sizeof word);
  return p.record_manager(p.host, &operation, c.status, c.positionBlock, c.data, c.dataLength, c.key,
                          c.keyNumber, text, word);
}

int32_t readCatalog(const oahoa_platform& p, char* context, char* operation, char* definition,
                    char* status, char* keyNumber, char* openMode) {
  return call(p, kCatalog, {context, operation, definition, status, keyNumber, openMode});
}

int32_t adjustFileName(const oahoa_platform& p, char* context, char* lookupName, char* fileName,
                       char* alternateFileName) {
  // Called and released under two spellings that differ in the case of the first letter; a
  // platform that compares names by case sees two names.
  const int32_t rc = call(p, kNaming, {context, lookupName, fileName, alternateFileName});
  release(p, kNamingRelease);
  return rc;
}

int32_t registerMissing(const oahoa_platform& p, char* context, char* lookupName, char* fileName,
                        uint16_t* recordLength, uint16_t* pageSize, char* result) {
  // Record length and page size are passed as pointers to the caller's variables, so the service
  // can change them.
  return call(p, kRegistration, {context, lookupName, fileName, recordLength, pageSize, result});
}

int32_t createFile(const oahoa_platform& p, char* context, char* creator, char* lookupName,
                   char* fileName, uint16_t* recordLength, uint16_t* pageSize, char* result) {
  return call(p, kCreation, {context, creator, lookupName, fileName, recordLength, pageSize, result});
}

// The program name comes from the caller because its spelling varies; it selects the program and
// is not among the two arguments.
int32_t fileExists(const oahoa_platform& p, const char* name, char* fileName, char* result) {
  return call(p, name, {fileName, result});
}

int32_t removeFile(const oahoa_platform& p, const char* name, char* fileName, char* result) {
  return call(p, name, {fileName, result});
}

int32_t reportError(const oahoa_platform& p, char* context, char* programName, int16_t operation,
                    int16_t status) {
  // Operation and status are passed by address of the local copies, which stay valid for the call
  // and keep changes away from the caller.
  const int32_t rc = call(p, kErrorReport, {context, programName, &operation, &status});
  release(p, kErrorReport);
  return rc;
}

int32_t completeLog(const oahoa_platform& p, char* context, char* logRecord) {
  return call(p, kLogCompletion, {context, logRecord});
}

int32_t storeLog(const oahoa_platform& p, char* context, char* operation, char* logRecord,
                 char* workBlock, char* status, char* keyNumber, char* openMode) {
  // The work block goes fourth, between the record and the status; the other six follow the order
  // used by readCatalog.
  return call(p, kLogStore, {context, operation, logRecord, workBlock, status, keyNumber, openMode});
}

int32_t cleanText(const oahoa_platform& p, char* context, char* text, int32_t* length) {
  return call(p, kCleaning, {context, text, length});
}

void note(const oahoa_platform& p, const char* text) {
  // Falls back to standard error for a version 1 platform, whose struct ends before note, and for
  // a later one that leaves it null.
  if (p.version >= 2 && p.note != nullptr)
    p.note(p.host, text);
  else
    writeToStandardError(text);
}

void message(const char* format, ...) {
  // Text beyond 511 characters is cut off; vsnprintf still ends it with a NUL.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (const oahoa_platform* p = current())
    note(*p, text);
  else
    writeToStandardError(text);
}

// A version 2 host, which cannot have a list, gets the default platform's; a version 3 host that
// answers with an empty list gets none.
std::span<const char* const> preloadList(const oahoa_platform& p, int list) {
  std::span<const char* const> names;
  if (listOf(p, list, &names)) return names;
  const oahoa_platform* fallback = g_defaultProvider ? g_defaultProvider() : nullptr;
  // The address comparison avoids asking the same platform twice when p is itself the default.
  if (fallback != nullptr && fallback != &p && listOf(*fallback, list, &names)) return names;
  return {};
}

void release(const oahoa_platform& p, const char* name) { p.release_program(p.host, name); }
void* loadLibrary(const oahoa_platform& p, const char* fileName) { return p.load_library(p.host, fileName); }
void stopRun(const oahoa_platform& p, int32_t returnCode) { p.stop_run(p.host, returnCode); }
// The [8] in the parameter is not enforced by the language: a plain pointer arrives, often into
// the middle of a record, and the caller must have eight bytes there.
void currentDate(const oahoa_platform& p, char digits[8]) { p.current_date(p.host, digits); }
void currentTime(const oahoa_platform& p, char digits[8]) { p.current_time(p.host, digits); }
uint8_t upperCase(const oahoa_platform& p, char* field, uint16_t length) {
  return p.upper_case(p.host, field, length);
}
uint8_t lowerCase(const oahoa_platform& p, char* field, uint16_t length) {
  return p.lower_case(p.host, field, length);
}

}  // namespace oahoa::services
