// The oahoa command's handle on a data file and the texts of the record
// manager's statuses and operation codes.
#include "datafile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common.h"

namespace oahoa::cli {

std::string_view statusMeaning(unsigned status) {
  switch (status) {
    case 0: return "success";
    case 1: return "bad operation code";
    case 2: return "I/O error";
    case 3: return "file not open";
    case 4: return "key not found";
    case 5: return "duplicate key";
    case 6: return "bad key number";
    case 8: return "no current record";
    case 9: return "end of file";
    case 10: return "key may not be changed";
    case 11: return "bad file name";
    case 12: return "file not found";
    case 21: return "key buffer missing";
    case 22: return "bad data length or file description";
    case 30: return "not a data file";
    case 31: return "data file damaged";
    case 37: return "transaction already active";
    case 39: return "no transaction active";
    case 41: return "close refused inside a transaction";
    case 43: return "bad record address";
    case 46: return "file opened read-only";
    case 59: return "file already exists";
    case 80: return "record changed since it was read";
    case 84: return "record or file locked";
    case 85: return "file in use";
    case 86: return "lock file missing, replaced or in a wrong state";
    case 94: return "permission denied";
    case 3006: return "file removed or replaced while open";
    default: return "unknown status";
  }
}

namespace {
struct OperationName {
  const char* name;
  uint16_t code;
};
constexpr OperationName kOperations[] = {
    {"open", 0}, {"close", 1}, {"insert", 2}, {"update", 3}, {"delete", 4}, {"get-equal", 5},
    {"get-next", 6}, {"get-previous", 7}, {"get-greater", 8}, {"get-greater-or-equal", 9},
    {"get-less", 10}, {"get-less-or-equal", 11}, {"get-first", 12}, {"get-last", 13},
    {"create", 14}, {"stat", 15}, {"begin-transaction", 19}, {"end-transaction", 20},
    {"abort-transaction", 21}, {"get-position", 22}, {"get-direct", 23}, {"step-next", 24},
    {"unlock", 27}, {"step-first", 33}, {"step-last", 34}, {"step-previous", 35},
};
}  // namespace

std::string_view operationName(unsigned operation) {
  for (const auto& op : kOperations)
    if (op.code == operation) return op.name;
  return {};
}

int operationCode(std::string_view name) {
  for (const auto& op : kOperations)
    if (name == op.name) return op.code;
  return -1;
}

std::string operationList() {
  std::string out;
  for (const auto& op : kOperations) out += "  " + std::to_string(op.code) + "\t" + op.name + "\n";
  return out;
}

DataFile::~DataFile() { close(); }

uint16_t DataFile::call(uint16_t operation, void* data, uint16_t* length, void* key, int16_t keyNumber) {
  uint16_t status = 0;
  _BTRV(&operation, &status, position_.data(), data, length, key, &keyNumber, text_, word_);
  return status;
}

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
  if (!open_) return 0;
  char scratch[recman::kFileNameSize] = {};
  uint16_t length = 0;
  const uint16_t status = call(recman::kClose, scratch, &length, key_.data(), 0);
  if (status == 0) open_ = false;
  return status;
}

uint16_t DataFile::read(uint16_t operation, std::string* record, int16_t keyNumber) {
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  const uint16_t status = call(operation, buffer_.data(), &length, key_.data(), keyNumber);
  record->assign(buffer_.data(), status == 0 ? std::min<size_t>(length, buffer_.size()) : 0);
  return status;
}

uint16_t DataFile::getEqual(std::string_view key, std::string* record) {
  key_.fill(' ');
  std::memcpy(key_.data(), key.data(), std::min(key.size(), key_.size()));
  return read(recman::kGetEqual, record, 0);
}

uint16_t DataFile::insert(const std::string& record) {
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kInsert, data.data(), &length, key_.data(), 0);
}

uint16_t DataFile::update(const std::string& record) {
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kUpdate, data.data(), &length, key_.data(), 0);
}

uint16_t DataFile::remove() {
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  return call(recman::kDelete, buffer_.data(), &length, key_.data(), 0);
}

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
  if (denied(dir, X_OK)) return dir + " may not be searched by this job";
  if (creating) {
    if (denied(dir, W_OK)) return dir + " is read-only for this job";
    return std::nullopt;
  }
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  if (denied(path, R_OK)) return path + " may not be read by this job";
  for (const std::string& file : {path, path + ".lck", path + "-wal", path + "-shm"}) {
    if (::access(file.c_str(), F_OK) == 0) {
      if (denied(file, W_OK)) return file + " is read-only for this job";
    } else if (errno == ENOENT && denied(dir, W_OK)) {
      return dir + " is read-only for this job, and " + file + " must be made in it";
    }
  }
  return std::nullopt;
}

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
  else if (status == 31)
    text += "; the file is damaged: restore it from a copy or a dump";
  else if (status == recman::kLocked || status == recman::kFileInUse)
    text += "; another process holds it, try again when it is done";
  return text;
}

std::string createProblem(std::string_view name, uint16_t status) {
  std::string path;
  recman::resolvePath(name, &path);
  std::string text = "cannot create " + visible(name) + (path.empty() ? "" : " (" + visible(path) + ")") + ": ";
  if (!path.empty() && permissionsMatter(status))
    if (const auto problem = permissionProblem(path, true)) return text + "permission denied (" + visible(*problem) + ")";
  return text + "status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
}

std::string writeProblem(std::string_view name, uint16_t status) {
  std::string path;
  recman::resolvePath(name, &path);
  std::string text = "cannot write to " + visible(name) + (path.empty() ? "" : " (" + visible(path) + ")") + ": ";
  if (!path.empty() && (status == recman::kReadOnly || status == recman::kPermissionDenied))
    if (const auto problem = permissionProblem(path, true)) return text + "permission denied (" + visible(*problem) + ")";
  return text + "status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
}

}  // namespace oahoa::cli
