// Typed wrappers for every call the engine makes to the outside world: the
// record manager, each service program with its exact argument list, and the
// run-time facilities. The engine reaches the platform only through these.
#pragma once

#include <cstdint>
#include <span>

#include "oahoa/platform.h"

namespace oahoa::services {

// The platform in force: what the host bound, else the default that the
// library was built with (if any). nullptr when neither exists.
const oahoa_platform* current();
// Copies *platform; nullptr restores the default. 0, or -1 when rejected.
int bind(const oahoa_platform* platform);
// Installed once by the library that carries a default platform.
void setDefaultPlatform(const oahoa_platform* (*provider)());

// Arguments of one record-manager call besides the operation code.
struct ManagerCall {
  uint16_t* status;
  void* positionBlock;
  void* data;
  uint16_t* dataLength;
  void* key;
  int16_t* keyNumber;
  char* context;  // supplies managerTextArg and managerWordArg
};
int32_t recordManager(const oahoa_platform& p, uint16_t operation, const ManagerCall& call);
// The same with blank buffers of its own in place of the context fields
// (used when an entry point is released and no CommonArea is at hand).
int32_t recordManagerWithoutContext(const oahoa_platform& p, uint16_t operation, const ManagerCall& call);

// SCONA02: file catalog read, the six-parameter record-access shape.
int32_t readCatalog(const oahoa_platform& p, char* context, char* operation, char* definition,
                    char* status, char* keyNumber, char* openMode);
// Sconr995: naming service, released right after as "sconr995".
int32_t adjustFileName(const oahoa_platform& p, char* context, char* lookupName, char* fileName,
                       char* alternateFileName);
// SCONR01: registration of a missing definition.
int32_t registerMissing(const oahoa_platform& p, char* context, char* lookupName, char* fileName,
                        uint16_t* recordLength, uint16_t* pageSize, char* result);
// OAHOR01: creation service (released by the caller after "00" only).
int32_t createFile(const oahoa_platform& p, char* context, char* creator, char* lookupName,
                   char* fileName, uint16_t* recordLength, uint16_t* pageSize, char* result);
// EXIST / exist / Exist: existence check under the given spelling.
int32_t fileExists(const oahoa_platform& p, const char* name, char* fileName, char* result);
// REMOVE / remove: removal service under the given spelling; never released.
int32_t removeFile(const oahoa_platform& p, const char* name, char* fileName, char* result);
// SCONR31: error report, then its release by the name "SCONR31".
int32_t reportError(const oahoa_platform& p, char* context, char* programName, int16_t operation,
                    int16_t status);
// Sconr974: usage-log completion.
int32_t completeLog(const oahoa_platform& p, char* context, char* logRecord);
// Smena04: usage-log store, called with the record-access shape plus one block.
int32_t storeLog(const oahoa_platform& p, char* context, char* operation, char* logRecord,
                 char* workBlock, char* status, char* keyNumber, char* openMode);
// QUITA: text cleaning of one field in the 4096-character buffer.
int32_t cleanText(const oahoa_platform& p, char* context, char* text, int32_t* length);

// One notice of the engine's own: through the platform's note, else on standard
// error with the prefix "liboahoa: ".
void note(const oahoa_platform& p, const char* text);
// The library's own messages (printf format, one line without its end), the same way
// through the platform in force; with none, on standard error. Nothing else prints.
[[gnu::format(printf, 1, 2)]] void message(const char* format, ...);

// The libraries of preload list `list` (OAHOA_PRELOAD_*), in load order: p's own,
// else the default platform's, else none.
std::span<const char* const> preloadList(const oahoa_platform& p, int list);

void release(const oahoa_platform& p, const char* name);
void* loadLibrary(const oahoa_platform& p, const char* fileName);
void stopRun(const oahoa_platform& p, int32_t returnCode);
void currentDate(const oahoa_platform& p, char digits[8]);
void currentTime(const oahoa_platform& p, char digits[8]);
uint8_t upperCase(const oahoa_platform& p, char* field, uint16_t length);
uint8_t lowerCase(const oahoa_platform& p, char* field, uint16_t length);

// Program names as the engine spells them.
inline constexpr const char* kCatalog = "SCONA02";
inline constexpr const char* kNaming = "Sconr995";
inline constexpr const char* kNamingRelease = "sconr995";
inline constexpr const char* kRegistration = "SCONR01";
inline constexpr const char* kCreation = "OAHOR01";
inline constexpr const char* kErrorReport = "SCONR31";
inline constexpr const char* kLogCompletion = "Sconr974";
inline constexpr const char* kLogStore = "Smena04";
inline constexpr const char* kCleaning = "QUITA";
inline constexpr const char* kServicesLibrary = "corebase-01.dll";

}  // namespace oahoa::services
