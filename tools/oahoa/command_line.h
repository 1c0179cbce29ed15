// The oahoa command's exit statuses, its two kinds of error and the parsed
// command line of one subcommand: positional words and declared options.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace oahoa::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work was attempted and did not succeed
inline constexpr int kExitUsage = 2;   // the command line was wrong; nothing was done

// A wrong command line: printed on stderr, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Work that failed: printed on stderr, exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parsed command line: positional words and options. Options are declared by
// the command; "--name value" and "--name=value" both work, flags take no value.
// A value is taken as given even when it starts with '-' ("--mode -2",
// "--record -A"), and "--" ends the options.
class Args {
 public:
  struct Options {
    std::vector<std::string> valued;  // without the leading "--"
    std::vector<std::string> flags;
  };
  Args(const std::string& command, int argc, char** argv, const Options& options);

  const std::string& command() const { return command_; }
  const std::vector<std::string>& positional() const { return positional_; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  bool flag(const std::string& name) const { return has(name); }
  std::optional<std::string> value(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  bool help() const { return help_; }
  // Between min and max positional words, else a usage error naming them.
  void expectPositional(size_t min, size_t max, const std::string& what) const;

 private:
  std::string command_;
  std::vector<std::string> positional_;
  std::multimap<std::string, std::string> values_;
  bool help_ = false;
};

}  // namespace oahoa::cli
