// Support of the data-safety tests: a data root made by `oahoa init`, OAHOA47
// calls by key, child processes under a time bound and runs of the oahoa command.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "library_support.h"

namespace oahoa::reliability {

// The file of OAHOA47 in a data root made by `oahoa init`.
inline constexpr const char* kFile47 = "DATA\\OAHOA47.DAT";

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One OAHOA47 call; answers the seven-digit status.
inline std::string call47(std::vector<char>& context, const char* operation, std::string& record,
                          const char* keyNumber = "0000", const char* openMode = "000") {
  std::string op = operation, key = keyNumber, mode = openMode, status = "#######";
  OAHOA47(context.data(), op.data(), record.data(), status.data(), key.data(), mode.data());
  return status;
}


// How a child ended.
struct Ended {
  bool exited = false, timedOut = false;
  int code = -1, signal = 0;
  double seconds = 0;
  rusage usage{};
  double cpuSeconds() const {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::string describe() const {
    if (timedOut) return "still running at the time bound (killed)";
    if (!exited) return "killed by signal " + std::to_string(signal);
    return "exit " + std::to_string(code);
  }
};

// Waits for a child for at most `limit` seconds, then kills it with SIGKILL.
inline Ended waitChild(pid_t pid, double limit) {
  Ended e;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t got = ::wait4(pid, &status, WNOHANG, &e.usage);
    if (got == pid) break;
    if (got < 0) return e;
    if (secondsSince(start) > limit) {
      e.timedOut = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &e.usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  e.seconds = secondsSince(start);
  e.exited = WIFEXITED(status);
  e.code = e.exited ? WEXITSTATUS(status) : -1;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return e;
}

// Starts the oahoa command with the given words; standard input from `input`
// (or /dev/null), standard output and error into the given files.
inline pid_t startOahoa(const std::vector<std::string>& words, const std::string& input, const std::string& out,
                        const std::string& err) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || o < 0 || e < 0) _exit(126);
  ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
  std::vector<char*> argv{const_cast<char*>(OAHOA_COMMAND)};
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  ::execv(OAHOA_COMMAND, argv.data());
  _exit(127);
}

struct CommandResult {
  Ended ended;
  std::string out, err;
  bool ok() const { return ended.exited && ended.code == 0; }
};

// A data root made by `oahoa init` in a fresh temporary directory.
class DataRootTest : public LibraryTest {
 public:
  using LibraryTest::Handle;  // for the children that open files of their own

 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::filesystem::remove(root_ + "/oahoa.conf");  // made again by the command
    const CommandResult r = oahoa(initWords());
    ASSERT_TRUE(r.ok()) << "oahoa init: " << r.ended.describe() << "\n" << r.err;
  }

  // `oahoa init` of the root, on the engine of this run.
  std::vector<std::string> initWords() const {
    std::vector<std::string> init{"init", root_};
    if (!engine().empty()) init.insert(init.end(), {"--backend", engine()});
    return init;
  }

  // Runs the oahoa command to its end (killed after `limit` seconds).
  CommandResult oahoa(const std::vector<std::string>& words, const std::string& input = "", double limit = 60) {
    const std::string out = base_ + "/command.out", err = base_ + "/command.err";
    CommandResult r;
    r.ended = waitChild(startOahoa(words, input, out, err), limit);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }

  std::string pathOf(const char* name) {
    std::string path;
    EXPECT_EQ(recman::resolvePath(name, &path), 0) << name;
    return path;
  }

  // Every record of a data file by key, read through the record manager.
  // `duplicates` counts keys seen more than once.
  std::map<std::string, std::string> storedRecords(const char* name, int* openStatus = nullptr,
                                                   size_t* duplicates = nullptr) {
    std::map<std::string, std::string> out;
    Handle h;
    const int st = h.open(name, recman::kModeReadOnly);
    if (openStatus) *openStatus = st;
    if (st != 0) return out;
    for (const std::string& r : h.all(kRecord47))
      if (!out.emplace(r.substr(0, 10), r).second && duplicates) ++*duplicates;
    h.close();
    return out;
  }

  std::string integrity(const char* name) {
    std::string message;
    return recman::integrityCheck(name, &message) ? "" : (message.empty() ? "failed" : message);
  }
};

}  // namespace oahoa::reliability
