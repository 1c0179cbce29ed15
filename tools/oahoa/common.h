// Shared pieces of the oahoa command: errors with their exit status, option
// parsing, the escaped-text and hex forms of records, numbers and the data root.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
class Args {
 public:
  struct Spec {
    std::vector<std::string> valued;  // without the leading "--"
    std::vector<std::string> flags;
  };
  Args(const std::string& command, int argc, char** argv, const Spec& spec);

  const std::string& command() const { return command_; }
  const std::vector<std::string>& positional() const { return positional_; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  bool flag(const std::string& name) const { return has(name); }
  std::optional<std::string> value(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  bool help() const { return help_; }
  // Exactly n positional words, else a usage error naming them.
  void expectPositional(size_t min, size_t max, const std::string& what) const;

 private:
  std::string command_;
  std::vector<std::string> positional_;
  std::multimap<std::string, std::string> values_;
  bool help_ = false;
};

// Records as text: printable ASCII stands for itself, a backslash is "\\",
// every other byte is "\xHH".
std::string escape(std::string_view bytes);
// A name or value as the command was given it, safe to print on a terminal:
// control bytes and bytes from 0x7f up become "\xHH", everything else stands.
std::string visible(std::string_view text);
// True when the text holds a control byte (below 0x20, or 0x7f).
bool hasControl(std::string_view text);
// The reverse; throws UsageError(context + ...) on a malformed escape.
std::string unescape(std::string_view text, const std::string& context);
std::string toHex(std::string_view bytes);
// Two hex digits per byte; std::nullopt when the text is not that.
std::optional<std::string> fromHex(std::string_view text);
// Offset, hex and printable columns, 16 bytes a line.
std::string hexDump(std::string_view bytes);

std::string jsonString(std::string_view text);  // quoted, with JSON escapes
std::string csvField(std::string_view text);    // quoted when it must be
// One CSV line (no line break inside fields); std::nullopt on a broken quote.
std::optional<std::vector<std::string>> parseCsvLine(std::string_view line);

// A whole decimal number in [min, max]; UsageError naming `what` otherwise.
long parseNumber(std::string_view text, long min, long max, const std::string& what);

std::string trimRight(std::string_view text);
std::string upper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Text left-justified in a field of `width`, filled with spaces.
std::string padded(std::string_view text, size_t width);

// Points the record manager at DIR (sets OAHOA_DATA).
void useDataRoot(const std::string& dir);
// The data root, which must be an existing directory; Failure saying how to make one.
std::string requireDataRoot();
bool isDirectory(const std::string& path);
// Makes the directory and its parents; true when it had to create the last one.
bool makeDirectories(const std::string& path);

// A progress line on stderr for long work, shown only when stderr is a terminal.
class Progress {
 public:
  explicit Progress(std::string label, uint64_t total = 0);
  ~Progress();
  void tick(uint64_t done);
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  bool shown_ = false;
  bool terminal_;
};

}  // namespace oahoa::cli
