// The oahoa command's handle on a data file, and the record manager's status
// texts and operation names in the form the command prints and takes.
#include "datafile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common.h"

namespace oahoa::cli {

// Wraps the record manager's single entry point, so that file operations pass through
// DataFile::call and come back as a plain status, 0 for success. open() sets up the position block
// that later calls on the same object hand back, and reads leave the key and the record in buffers
// that following calls reuse. A failed call does not throw: the caller passes the status to one of
// the problem functions, which may look for a permission cause before falling back to the status
// text.
std::string_view statusMeaning(unsigned status) { return recman::statusText(status); }

namespace {
// Operation names as the command line takes them: the record manager's text
// with hyphens for spaces ("get-equal"), so that a name is one word.
struct OperationName {
  std::string name;
  uint16_t code;
};
const std::vector<OperationName>& operationNames() {
  // Built on first use and kept until the program exits, which lets operationName() return a view
  // into it.
  static const std::vector<OperationName> names = [] {
    std::vector<OperationName> out;
    for (const auto& op : record_manager::kOperations) {
      std::string name(op.text);
      std::replace(name.begin(), name.end(), ' ', '-');
      out.push_back({std::move(name), static_cast<uint16_t>(op.code)});
    }
    return out;
  }();
  return names;
}
}  // namespace

std::string_view operationName(unsigned operation) {
  for (const auto& op : operationNames())
    if (op.code == operation) return op.name;
  // An unlisted code gives an empty view rather than an error, so callers that print the name must
  // allow for it.
  return {};
}

// The match is exact, including case. The result is an int so that -1 can mean "unknown" without
// colliding with a uint16_t code.
int operationCode(std::string_view name) {
  for (const auto& op : operationNames())
    if (name == op.name) return op.code;
  return -1;
}

std::string operationList() {
  std::string out;
  for (const auto& op : operationNames()) out += "  " + std::to_string(op.code) + "\t" + op.name + "\n";
  return out;
}

std::string statusList() {
  std::string out;
  for (const auto& status : record_manager::kStatuses)
    out += "  " + std::to_string(status.code) + "\t" + std::string(status.text) + "\n";
  return out;
}

// The status of this close is lost; call close() directly where a failure matters.
DataFile::~DataFile() { close(); }

// The entry point takes addresses, so operation and keyNumber are handed over as local copies.
// Changes to them stay here, while changes to length, data and key reach the caller.
uint16_t DataFile::call(uint16_t operation, void* data, uint16_t* length, void* key, int16_t keyNumber) {
  uint16_t status = 0;
  _BTRV(&operation, &status, position_.data(), data, length, key, &keyNumber, text_, word_);
  return status;
}

// The name travels as a fixed field, padded with blanks and cut when longer. The owner is blank
// with length 0, and the open mode goes in the key number argument.
uint16_t DataFile::open(std::string_view name, int16_t mode) {
  std::array<char, recman::kFileNameSize> fileName;
  fileName.fill(' ');
  std::memcpy(fileName.data(), name.data(), std::min(name.size(), fileName.size()));
  char owner[recman::kOwnerNameSize];
  std::memset(owner, ' ', sizeof owner);
  uint16_t length = 0;
  const uint16_t status = call(recman::kOpen, owner, &length, fileName.data(), mode);
  open_ = status == 0;
  return status;
}

uint16_t DataFile::close() {
  // An unopened or already closed handle reports success, so the destructor may follow an explicit
  // close. When the close fails, open_ stays true and a later call tries again.
  if (!open_) return 0;
  char scratch[recman::kFileNameSize] = {};
  uint16_t length = 0;
  const uint16_t status = call(recman::kClose, scratch, &length, key_.data(), 0);
  if (status == 0) open_ = false;
  return status;
}

uint16_t DataFile::read(uint16_t operation, std::string* record, int16_t keyNumber) {
  // The length carries the buffer's capacity in and the record's length out, so it must be reset
  // before each read.
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  const uint16_t status = call(operation, buffer_.data(), &length, key_.data(), keyNumber);
  // A failure empties the record, so old buffer contents are not taken for data. The min guards
  // against copying past the buffer's end.
  record->assign(buffer_.data(), status == 0 ? std::min<size_t>(length, buffer_.size()) : 0);
  return status;
}

uint16_t DataFile::getEqual(std::string_view key, std::string* record) {
  // Blanks first, or a shorter key would keep the tail of the previous one: "BE" after "ALPHA"
  // would search for "BEPHA".
  key_.fill(' ');
  std::memcpy(key_.data(), key.data(), std::min(key.size(), key_.size()));
  return read(recman::kGetEqual, record, 0);
}

uint16_t DataFile::insert(const std::string& record) {
  // The entry point wants a writable buffer, so it gets a copy and the caller's record stays
  // untouched.
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kInsert, data.data(), &length, key_.data(), 0);
}

// Replaces the current record of the position block, so a successful read on this handle must come
// first; remove() has the same need.
uint16_t DataFile::update(const std::string& record) {
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kUpdate, data.data(), &length, key_.data(), 0);
}

uint16_t DataFile::remove() {
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  return call(recman::kDelete, buffer_.data(), &length, key_.data(), 0);
}

// Transaction calls carry no data: the length is 0 and key_ merely fills both pointer arguments.
uint16_t DataFile::begin() {
  uint16_t length = 0;
  return call(recman::kBeginTransaction, key_.data(), &length, key_.data(), 0);
}
uint16_t DataFile::commit() {
  uint16_t length = 0;
  return call(recman::kEndTransaction, key_.data(), &length, key_.data(), 0);
}
uint16_t DataFile::abort() {
  uint16_t length = 0;
  return call(recman::kAbortTransaction, key_.data(), &length, key_.data(), 0);
}

namespace {

// "a/b" gives "a", "/f" gives "/" and a bare "f" gives ".", so the result can be handed to
// access() as it is.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What keeps this job from opening, or with `creating` from making, the data
// file at `path`, if it is permissions: the file or its directory unreadable,
// or the file, its lock file or its log files unwritable (an open may read and
// write them all). A file that is simply missing is no permission problem.
std::optional<std::string> permissionProblem(const std::string& path, bool creating) {
  const std::string dir = directoryOf(path);
  auto denied = [](const std::string& p, int how) { return ::access(p.c_str(), how) != 0 && errno == EACCES; };
  // Must come first: without search permission the existence test below fails too, and the file
  // would pass for missing.
  if (denied(dir, X_OK)) return dir + " may not be searched by this job";
  if (creating) {
    if (denied(dir, W_OK)) return dir + " is read-only for this job";
    return std::nullopt;
  }
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  if (denied(path, R_OK)) return path + " may not be read by this job";
  for (const std::string& file : {path, path + ".lck", path + "-wal", path + "-shm"}) {
    // A companion file that exists must be writable itself; one that is absent has to be made, so
    // the directory's permission counts instead. errno is tested before denied() makes another
    // access call that may overwrite it.
    if (::access(file.c_str(), F_OK) == 0) {
      if (denied(file, W_OK)) return file + " is read-only for this job";
    } else if (errno == ENOENT && denied(dir, W_OK)) {
      return dir + " is read-only for this job, and " + file + " must be made in it";
    }
  }
  return std::nullopt;
}

// These four statuses already tell their cause, and a probe could hide it, for instance by blaming
// a read-only directory when the file is locked.
bool permissionsMatter(uint16_t status) {
  return status != recman::kBadFileName && status != recman::kLocked && status != recman::kFileInUse &&
         status != recman::kFileExists;
}

}  // namespace

std::string openProblem(std::string_view name, uint16_t status) {
  std::string path;
  recman::resolvePath(name, &path);
  std::string text = "cannot open " + visible(name) + (path.empty() ? "" : " (" + visible(path) + ")") + ": ";
  // A file this job may not read or write can come back as an I/O error, as
  // "not found" or as "not a data file": say which file it is instead.
  if (!path.empty() && permissionsMatter(status)) {
    if (const auto problem = permissionProblem(path, false))
      return text + "permission denied (" + visible(*problem) + ")";
  }
  text += "status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
  if (status == recman::kFileNotFound)
    text += "; check the name (relative names are under the data root) or make it with `oahoa file create`";
  else if (status == recman::kBadFileName)
    text += "; give a name of at most 44 characters that stays inside the data root";
  else if (status == recman::kNotADataFile)
    text += "; this is not a file of the record manager";
  else if (status == recman::kDamaged)
    text += "; the file is damaged: restore it from a copy or a dump";
  else if (status == recman::kLocked || status == recman::kFileInUse)
    text += "; another process holds it, try again when it is done";
  return text;
}

std::string createProblem(std::string_view name, uint16_t status) {
  std::string path;
  recman::resolvePath(name, &path);
  std::string text = "cannot create " + visible(name) + (path.empty() ? "" : " (" + visible(path) + ")") + ": ";
  // The probe runs in creating mode, which looks at the directory alone, since a new file has no
  // permissions of its own yet.
  if (!path.empty() && permissionsMatter(status))
    if (const auto problem = permissionProblem(path, true)) return text + "permission denied (" + visible(*problem) + ")";
  return text + "status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
}

std::string writeProblem(std::string_view name, uint16_t status) {
  std::string path;
  recman::resolvePath(name, &path);
  std::string text = "cannot write to " + visible(name) + (path.empty() ? "" : " (" + visible(path) + ")") + ": ";
  // Just the two statuses about access lead to the probe; other write failures keep their own
  // status text.
  if (!path.empty() && (status == recman::kReadOnly || status == recman::kPermissionDenied))
    if (const auto problem = permissionProblem(path, true)) return text + "permission denied (" + visible(*problem) + ")";
  return text + "status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
}

}  // namespace oahoa::cli
