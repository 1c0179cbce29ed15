// Why a data file could not be opened, made or written, in words that name
// the file, the status and what to do; permissions are found out and named.
#include "file_problems.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "byte_escapes.h"
#include "manager_texts.h"
#include "oahoa/recman.h"

namespace oahoa::cli {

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
