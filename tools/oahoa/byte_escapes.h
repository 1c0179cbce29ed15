// Records and names as text: printable ASCII stands for itself, other bytes
// are \xHH; hex digits for --hex; the offset/hex/printable dump.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oahoa::cli {

// Records as text: printable ASCII stands for itself, a backslash is "\\",
// every other byte is "\xHH".
std::string escape(std::string_view bytes);
// A name or value as the command was given it, safe to print on a terminal:
// control bytes and bytes from 0x7f up become "\xHH", everything else stands.
std::string visible(std::string_view text);
// True when the text holds a control byte (below 0x20, or 0x7f).
bool hasControl(std::string_view text);
// The reverse of escape(); throws UsageError(context + ...) on a malformed escape.
std::string unescape(std::string_view text, const std::string& context);
std::string toHex(std::string_view bytes);
// Two hex digits per byte; std::nullopt when the text is not that.
std::optional<std::string> fromHex(std::string_view text);
// Offset, hex and printable columns, 16 bytes a line.
std::string hexDump(std::string_view bytes);

}  // namespace oahoa::cli
