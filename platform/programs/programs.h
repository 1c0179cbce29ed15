// The built-in service programs of the default platform and the small helpers
// they share (fixed-width fields, the data root, one-write log appends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "oahoa/catalog_record.h"
#include "oahoa/oahoa.h"

namespace oahoa::programs {

// One service program instance. Arguments come by reference: argv[i] points at
// argument i. A program with state keeps it in its instance, so that a release
// (which throws the instance away) brings it back to its initial state.
class Program {
 public:
  virtual ~Program() = default;
  virtual int32_t call(void** argv) = 0;
};

struct Builtin {
  const char* name;  // as the engine spells it; matched without regard to case
  int argumentCount;  // exactly what the program reads and writes
  std::unique_ptr<Program> (*make)();
};

// Every built-in program, in no particular order.
std::span<const Builtin> builtins();

// Widths of the records the programs exchange with the engine.
inline constexpr size_t kCommonAreaLength = OAHOA_COMMON_AREA_SIZE;
inline constexpr size_t kManagerWordOffset = 2059;
inline constexpr size_t kManagerTextOffset = 2061;
inline constexpr size_t kFileDefinitionLength = 174;
inline constexpr size_t kCatalogKeyLength = 8;
inline constexpr size_t kFileNameLength = 44;
inline constexpr size_t kProgramNameLength = 8;
inline constexpr size_t kUsageRecordLength = 325;
inline constexpr size_t kTextBufferLength = 4096;

// The name of the catalog file and of the logs, all under the data root.
inline constexpr const char* kCatalogFile = "CATALOG.DAT";
inline constexpr const char* kUsageLog = "usage.log";
inline constexpr const char* kErrorLog = "errors.log";
inline constexpr const char* kMissingLog = "missing-definitions.log";

// The field without its trailing spaces (and anything after a NUL).
std::string trimmed(const char* field, size_t width);
// The same with every byte outside printable ASCII shown as '?', for logs.
std::string printable(const char* field, size_t width);
// Right-aligned decimal digits with leading zeros, exactly width characters.
void putDigits(char* field, size_t width, unsigned value);
int16_t readInt16(const void* field);
// "YYYY-MM-DD HH:MM:SS.cc" from the local clock.
std::string timeStamp();

// Path of a file directly under the data root. Nothing is created: a data
// root is made by `oahoa init`, never by a call.
std::string dataRootFile(std::string_view fileName);
// What keeps the data root from being used, empty when nothing does: no
// OAHOA_DATA, a root that does not exist, or one that is not a directory.
std::string dataRootProblem();
// Opens a log directly under the data root to append to it, created 0664
// under the umask. Never through a symbolic link, never a file with other hard
// links or one that is not a plain file: -1 then, with the reason in *why.
int openLog(std::string_view fileName, std::string* why);
// The same under a root already resolved, for a thread that must not read the environment.
int openLogIn(const std::string& root, std::string_view fileName, std::string* why);
// Whether the log open at FD is still the one file named PATH: not deleted,
// linked elsewhere or renamed (a rotation).
bool logStillNamed(int fd, const std::string& path);
// A log whose file is refused is named on standard error the first time only,
// once per path: the calls go on without it.
void warnLogOnce(const std::string& path, const std::string& why);
// Appends bytes to a log under the data root with one write(2) in append mode,
// so that concurrent writers never interleave inside it. false on any failure,
// which is said once per log on standard error.
bool appendToDataRootFile(std::string_view fileName, std::string_view bytes);

// A log under the data root kept open between appends, for the log written
// on every call: one write(2) per append in append mode. It reopens when the
// data root changes, after a failed write, and when the file was deleted,
// given another link or renamed (noticed within 100 ms). Failures are said once.
// A kept log (the usage log) hands its records to the process's buffer of
// them (usage_buffer.h) and writes them itself only where a root has none.
class AppendLog {
 public:
  enum Mode { kDirect, kKept };
  explicit AppendLog(std::string_view fileName, Mode mode = kDirect) : fileName_(fileName), kept_(mode == kKept) {}
  ~AppendLog();
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  bool append(std::string_view bytes);

 private:
  bool reopen(const std::string& path);
  bool environmentChanged() const;
  void noteEnvironment();
  std::string fileName_;
  bool kept_;
  std::string root_;  // of a kept log, as last worked out
  std::string path_;
  int fd_ = -1;
  int64_t checkedMs_ = 0;
  // The environment as last seen: its array, its length and the entry of
  // the data-root setting (-1: not set), so that an append looks the setting
  // up again only when the environment changed.
  char** environment_ = nullptr;
  long entries_ = 0, rootEntry_ = -1;
  const char* rootSetting_ = nullptr;
};

// The file a lookup name last led to in this process, as the catalog answered
// it (for entry points that open the catalog's name as it is) or as the
// creation service was asked to make it; for the error report's line.
struct KnownFile {
  std::string name;
  unsigned recordLength = 0;
};
void rememberFile(std::string_view lookupName, std::string_view fileName, unsigned recordLength);
bool knownFile(std::string_view lookupName, KnownFile* out);
// True when every entry point looking up this name opens the catalog's file name as it is.
bool namedByCatalog(std::string_view lookupName);
// Reads the catalog's definition of a lookup name (upper-cased, as stored) with
// a handle of its own: the record manager's status, 0 when found.
uint16_t readDefinition(std::string_view lookupName, catalog_record::FileDefinition* out);

// What a record-manager status means, in a few words.
std::string_view statusMeaning(unsigned status);
// The name of a record-manager operation code, empty when it has none.
std::string_view operationName(unsigned operation);

}  // namespace oahoa::programs
