// Temporary files of creations and loads: their names, and their removal
// when the process that made them is gone or the creation failed.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "storage_engine.h"
#include "temporaries.h"

namespace oahoa::recman::detail {

namespace {

// Temporary files are named <final name>.new.<pid>.<n>, and a staged file
// .new.<pid>.<n>; with them go their side files and rollback journal, and the
// lock file being made for either (<name>.lck.new.<pid>.<n>, where the name
// may be a staged file's). Answers the process id of such a name, or 0.
pid_t temporaryOwner(std::string_view name) {
  for (std::size_t at = name.find(".new."); at != std::string_view::npos; at = name.find(".new.", at + 1)) {
    std::size_t p = at + 5, digits = p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    if (p == digits || p >= name.size() || name[p] != '.' || p - digits > 9) continue;
    std::size_t n = ++p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    if (p == n) continue;
    std::string_view rest = name.substr(p);
    if (rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm" || rest == "-lock" || rest == ".lck" ||
        rest.substr(0, 5) == ".new.")
      return pid_t(std::stol(std::string(name.substr(digits, n - 1 - digits))));
  }
  return 0;
}

}  // namespace

// Removes the temporary files in `dir` of processes that are gone (killed
// during a creation or a load). A live process's files, this one's included,
// are never touched; a process id taken again since only delays the cleanup.
void removeDeadTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (struct dirent* e = ::readdir(d)) {
    pid_t owner = temporaryOwner(e->d_name);
    if (owner <= 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void removeTemporary(const std::string& temp) {
  ::unlink(temp.c_str());
  for (const std::string& f : anySideFiles(temp)) ::unlink(f.c_str());
  ::unlink((temp + "-journal").c_str());
}

}  // namespace oahoa::recman::detail
