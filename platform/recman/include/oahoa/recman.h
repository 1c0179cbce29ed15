// The embedded record manager: keyed files of fixed-length records, one
// SQLite database per file, behind the nine-argument _BTRV call and a C++ API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oahoa/record_manager.h"

#define OAHOA_RECMAN_API __attribute__((visibility("default")))

extern "C" {
// The record-manager call. Every argument is by reference; the result equals
// the status written to *status (1 when status itself is null).
//   op: operation code (plus a lock bias of 100/200/300/400 on reads and steps)
//   pos: the caller's 128-byte position block, laid out and owned by us
//   data/len: data buffer and its length in bytes (in and out)
//   key: key buffer; on open, close and create the file name (at most 44 bytes)
//   keynum: key number; on open the open mode
//   text15/word: accepted and ignored
OAHOA_RECMAN_API int32_t _BTRV(uint16_t* op, uint16_t* status, void* pos, void* data,
                               uint16_t* len, void* key, int16_t* keynum, void* text15,
                               void* word);
}

namespace oahoa::recman {

// Statuses, operation codes and lock biases: the vocabulary shared with the
// library and the tools, listed once in oahoa/record_manager.def.
using record_manager::Status;
using record_manager::Operation;
using record_manager::LockBias;
using enum record_manager::Status;
using enum record_manager::Operation;
using enum record_manager::LockBias;
using record_manager::operationText;
using record_manager::statusText;

// Open modes (key number of the open call); any other value opens normally.
enum OpenMode : int16_t {
  kModeNormal = 0, kModeAccelerated = -1, kModeReadOnly = -2, kModeVerify = -3, kModeExclusive = -4,
};
// Key segment flags of a file description.
enum KeyFlags : uint16_t {
  kKeyDuplicates = 1, kKeyModifiable = 2, kKeySegmentFollows = 16, kKeyDescending = 64,
};

constexpr std::size_t kPositionBlockSize = 128;
constexpr std::size_t kFileNameSize = 44;
constexpr std::size_t kOwnerNameSize = 9;

// The data root: $OAHOA_DATA as a real path (its links resolved once), or
// $OAHOA_DATA as given when it names no directory, or "" when it is unset.
// There is no default root, and the record manager never makes one.
OAHOA_RECMAN_API std::string dataRoot();
// Why there is no usable data root (unset, missing, not a directory), in a
// message that names it and says how to make one; "" when the root is usable.
OAHOA_RECMAN_API std::string dataRootProblem();

// Resolves a file name (at most 44 bytes; trailing spaces and NULs dropped):
//  - "C:\DIR\X.DAT" -> <root>/c/dir/x.dat (drive letter, backslashes, lower case)
//  - relative names -> <root>/<name>, backslashes as separators, lower case
//  - absolute POSIX names stand as given
// Returns 0, or 11 when the name is blank, its ".." would leave the root, or
// there is no usable data root.
OAHOA_RECMAN_API int resolvePath(std::string_view name, std::string* path);

OAHOA_RECMAN_API bool fileExists(std::string_view name);

// The storage engines this build holds, the default first. A data root's
// settings file (oahoa.conf at its top, "backend = NAME") chooses the one its
// new files are made in; an existing file is opened in the engine it was
// made in, whatever the setting.
OAHOA_RECMAN_API std::vector<std::string> storageEngineNames();
// The name of the settings file at the top of a data root.
OAHOA_RECMAN_API std::string rootSettingsFileName();
// The engine of an existing data file ("" when the name does not resolve or no file is there).
OAHOA_RECMAN_API std::string storageEngineOf(std::string_view name);
// Removes a data file with its side files. 0 removed, 12 not found, 11 refused.
OAHOA_RECMAN_API int removeFile(std::string_view name);

struct KeySegment {
  uint16_t position = 0;  // 1-based offset in the record
  uint16_t length = 0;
  uint16_t flags = 0;     // KeyFlags; kKeySegmentFollows is implied by the grouping below
};
struct FileDescription {
  uint16_t recordLength = 0, pageSize = 0;
  std::vector<std::vector<KeySegment>> keys;  // segments of each key, in order
};

// Creates a file. 0; 59 when it exists and !replace; 11 bad name (or a link on the way);
// 22 bad description; 12 when an absolute name's directory is missing; 94 when the
// job may not make it; 2 on I/O failure.
// A replaced file answers 3006 to every handle that still has it open.
OAHOA_RECMAN_API int createFile(std::string_view name, const FileDescription& description, bool replace);
// 0, 11, 12, 30, 94, 2.
OAHOA_RECMAN_API int statFile(std::string_view name, FileDescription* description, uint64_t* records);

// SQLite's integrity check plus our own: every record has the file's length
// and its stored key columns match the record's bytes. Failure text in *message.
OAHOA_RECMAN_API bool integrityCheck(std::string_view name, std::string* message);

// Durability: synchronous=NORMAL by default (a process crash loses nothing
// committed; a power loss may lose the last commits but never corrupts).
// setSynchronousFull(true), or OAHOA_SYNC=full in the environment, makes every
// commit durable against power loss. Applies to files opened afterwards.
OAHOA_RECMAN_API void setSynchronousFull(bool full);

// Staged creation, for a file filled before anyone may see it: creates an
// empty file under a staging name of its own (answered in *staging, a name
// to open and fill like any other) beside `name`, or at the top of the data
// root when a name beside it would be too long. Statuses as createFile.
// Staged files of processes that are gone are removed by later creations in
// their directory.
OAHOA_RECMAN_API int createStagedFile(std::string_view name, const FileDescription& description, std::string* staging);
// Moves a staged file, closed by every handle, to `name` in one step: its
// log is folded into it first, so the file at `name` is always either the
// one before or the staged one complete. With `replace` a file at `name` is
// replaced (its open handles answer 3006), as long as it is the file that
// was there when the staged file was made (or none was): a file put there
// meanwhile, by another load say, stays, and the answer is 3006 (12 when
// it was removed). Without `replace`, 59 when a file exists.
// 0; 12 no staged file; 85 the staged file is still open; 59; 3006; 2.
OAHOA_RECMAN_API int publishStagedFile(std::string_view staging, std::string_view name, bool replace);

// The state of a file's lock file: 0 sound; 86 missing, replaced, marked
// retired or holding foreign bytes (reason in *message); 12 no data file.
// An integrity check of the file is not ok unless this answers 0.
OAHOA_RECMAN_API int checkLockFile(std::string_view name, std::string* message);
// Replaces a lock file in a wrong state with a sound one, when no
// connection anywhere has the data file open. 0 done (or nothing to do);
// 85 the file is in use (close it everywhere first); 12 no data file.
// *message says what was wrong.
OAHOA_RECMAN_API int repairLockFile(std::string_view name, std::string* message);

}  // namespace oahoa::recman
