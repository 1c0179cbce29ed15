// Shared pieces of the oahoa command: option parsing, record text forms,
// numbers, the data root and the progress line.
#include "common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oahoa/recman.h"

namespace oahoa::cli {

// Converts between the text a user types or reads and the bytes the command works on, and prepares
// the directory it works in. Text for display or JSON is escaped byte by byte into printable
// ASCII, while incoming text is checked strictly, and malformed input becomes a UsageError or a
// std::nullopt for the caller to report. Args is filled once by its constructor and only read
// afterwards. The text conversions keep no state between calls; Progress alone remembers whether
// it has something on the screen to erase.
Args::Args(const std::string& command, int argc, char** argv, const Spec& spec) : command_(command) {
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    // After "--" even "--help" is positional, because this test runs before the option tests.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--help" || word == "-h") {
      help_ = true;
      continue;
    }
    if (word.rfind("--", 0) != 0)
      throw UsageError("unknown option " + word + "; `oahoa " + command_ + " --help` shows the options");
    std::string name = word.substr(2), value;
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (known(spec.flags, name)) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      values_.emplace(name, "");
    } else if (known(spec.valued, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc)
          throw UsageError("--" + name + " needs a value; `oahoa " + command_ + " --help` shows it");
        // Advancing i consumes the word unexamined, so a "--" in this place is a value and does
        // not end the options.
        value = argv[++i];
      }
      values_.emplace(name, value);
    } else {
      throw UsageError("unknown option --" + name + "; `oahoa " + command_ + " --help` shows the options");
    }
  }
}

std::optional<std::string> Args::value(const std::string& name) const {
  const auto range = values_.equal_range(name);
  if (range.first == range.second) return std::nullopt;
  if (std::next(range.first) != range.second) throw UsageError("--" + name + " given more than once");
  return range.first->second;
}

std::vector<std::string> Args::all(const std::string& name) const {
  std::vector<std::string> out;
  const auto range = values_.equal_range(name);
  // Equal keys keep their insertion order in a multimap, so repeated options come back in
  // command-line order.
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

void Args::expectPositional(size_t min, size_t max, const std::string& what) const {
  if (positional_.size() < min)
    throw UsageError("missing " + what + "; `oahoa " + command_ + " --help` shows the usage");
  if (positional_.size() > max)
    throw UsageError("unexpected argument \"" + positional_[max] + "\"; `oahoa " + command_ +
                     " --help` shows the usage");
}

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {

// Bytes other than printable ASCII as \xHH; with `backslash`, a backslash as \\.
std::string escaped(std::string_view bytes, bool backslash) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Without the cast a byte from 0x80 up could be negative as a char, and the shift would index
    // outside kHexDigits.
    const auto b = static_cast<unsigned char>(ch);
    // The backslash must be doubled for unescape() to tell it from the start of an escape.
    // visible() skips this, so its output cannot be reversed with certainty.
    if (backslash && b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    }
  }
  return out;
}

}  // namespace

std::string escape(std::string_view bytes) { return escaped(bytes, true); }

std::string visible(std::string_view text) { return escaped(text, false); }

bool hasControl(std::string_view text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return true;
  return false;
}

std::string unescape(std::string_view text, const std::string& context) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    // The length test comes first so that neither digit is read past the end: a final "\x4" fails
    // it and reaches the error below. "\x41" gives 4 * 16 + 1 = 65, the letter A.
    if (i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
      continue;
    }
    throw UsageError(context + ": bad escape at column " + std::to_string(i + 1) +
                     " (write \\\\ for a backslash and \\xHH for a byte)");
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

// Empty text is valid and gives an empty string, so callers must test the optional and not its
// content. "4a" gives 4 * 16 + 10 = 74; an odd length cannot be whole bytes.
std::optional<std::string> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string hexDump(std::string_view bytes) {
  std::string out;
  char line[32];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    std::snprintf(line, sizeof line, "%06zx ", at);
    out += line;
    const size_t n = std::min<size_t>(16, bytes.size() - at);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        out += ' ';
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
      } else {
        // Blanks stand in for absent bytes so the printable column stays aligned. With 17 bytes
        // the second line starts at 000010 and holds one byte and 15 of these gaps.
        out += "   ";
      }
    }
    out += "  |";
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(bytes[at + i]);
      out += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
    }
    out += "|\n";
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b >= 0x7f) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", b);  // bytes above 0x7f read as Latin-1
          out += u;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string csvField(std::string_view text) {
  // A leading space also forces quotes, since some CSV readers would trim it. Inside quotes each
  // quote is doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && (text.empty() || text.front() != ' '))
    return std::string(text);
  std::string out = "\"";
  for (const char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::optional<std::vector<std::string>> parseCsvLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> fields;
  std::string current;
  size_t i = 0;
  while (true) {
    current.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          // A doubled quote is one literal quote; a single one closes the field, after which just
          // a comma or the end of the line is accepted.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            current += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        current += line[i++];
      }
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ',') current += line[i++];
    }
    fields.push_back(current);
    // Testing for the end after the push lets a trailing comma yield a last empty field: "a,"
    // gives "a" and "", and an empty line gives one empty field.
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

long parseNumber(std::string_view text, long min, long max, const std::string& what) {
  std::string s(text);
  // The digits are checked here because strtol would also accept leading blanks, a plus sign and
  // trailing text. "-" needs its own test, since all_of over an empty range is true.
  const bool digits = !s.empty() && std::all_of(s.begin() + (s[0] == '-' ? 1 : 0), s.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }) &&
                      s != "-";
  // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  const long value = digits ? std::strtol(s.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || value < min || value > max)
    throw UsageError("bad " + what + " \"" + s + "\": give a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  return value;
}

// Trailing NUL bytes go along with the spaces, in whatever mixture they come; those inside the
// text stay.
std::string trimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

// Only ASCII letters change, whatever the locale, so equalsIgnoreCase compares all other bytes
// exactly.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// Longer text is cut, so the result is exactly width bytes: "abc" in 2 gives "ab", and in 5 gives
// "abc" with two spaces.
std::string padded(std::string_view text, size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

void useDataRoot(const std::string& dir) { ::setenv("OAHOA_DATA", dir.c_str(), 1); }

// stat follows symbolic links, so a link to a directory counts. A failing stat gives false,
// whether the path is missing or may not be reached.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string requireDataRoot() {
  const std::string root = recman::dataRoot();
  if (!isDirectory(root)) {
    throw Failure("data root " + root + " does not exist; make one with `oahoa init " + root +
                  "` or point --root or OAHOA_DATA at an existing one (the default is ./oahoa-data)");
  }
  return root;
}

bool makeDirectories(const std::string& path) {
  bool created = false;
  // The search starts at 1 to step over a leading slash: "/a/b" tries "/a" first and then "/a/b",
  // since mkdir needs the parent in place.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string dir = at == std::string::npos ? path : path.substr(0, at);
    if (!dir.empty() && !isDirectory(dir)) {
      // EEXIST is tolerated because another process may make the directory between the test above
      // and this call.
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure("cannot create directory " + dir + ": " + std::strerror(errno));
      created = at == std::string::npos;
    }
    if (at == std::string::npos) break;
  }
  return created;
}

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), terminal_(::isatty(2) != 0) {}

Progress::~Progress() { finish(); }

void Progress::tick(uint64_t done) {
  // At most one count in a thousand is drawn. Off a terminal nothing is, so shown_ stays false and
  // finish() puts no control codes into a redirected log.
  if (!terminal_ || done % 1000 != 0) return;
  if (total_ != 0)
    std::fprintf(stderr, "\r%s %llu of %llu", label_.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
  else
    std::fprintf(stderr, "\r%s %llu", label_.c_str(), static_cast<unsigned long long>(done));
  shown_ = true;
}

void Progress::finish() {
  // Returns to the start of the line and erases it. Clearing shown_ afterwards makes a second call
  // harmless, such as the destructor's after an explicit finish().
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace oahoa::cli
