// Records and names as text: the backslash escapes that dumps, `call` and
// messages use, two hex digits a byte, and the offset/hex/printable dump.
#include "byte_escapes.h"

#include <algorithm>
#include <cstdio>

#include "command_line.h"

namespace oahoa::cli {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// Returns -1 for anything but a hex digit; callers test for a negative value before they combine
// two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes other than printable ASCII as \xHH; with `backslash`, a backslash as \\.
std::string escaped(std::string_view bytes, bool backslash) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xe9 would be negative; the cast keeps the range test
    // and the digit index right.
    const auto b = static_cast<unsigned char>(ch);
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

// Doubling the backslash is what lets unescape restore the exact bytes.
std::string escape(std::string_view bytes) { return escaped(bytes, true); }

// A backslash stays single here, so the result is for reading and cannot be turned back reliably.
std::string visible(std::string_view text) { return escaped(text, false); }

// The cast in the test keeps bytes from 0x80 up from counting as control bytes where char is
// signed.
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
    // Both digits must lie inside the text; a cut-off "\x4" or a lone backslash at the end falls
    // through to the error. "\x41" gives 4 * 16 + 1 = 65, the letter A.
    if (i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      // Skips three characters; the loop's own step takes the fourth.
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

// Empty text is valid and gives an empty string, not nullopt.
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
        // Three spaces stand for each absent byte, so the printable column of a short last line
        // stays aligned.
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

}  // namespace oahoa::cli
