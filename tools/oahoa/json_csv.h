// The machine-readable forms of the command's output: JSON values built with
// nlohmann-json and printed as ASCII, and CSV fields and lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace oahoa::cli {

// Keys stay in the order they are set, as the output has always shown them.
using Json = nlohmann::ordered_json;

// A JSON string value from bytes as they are: each byte is read as Latin-1,
// so that names and fields of any bytes make valid text. Records are escaped
// with escape() before they get here.
Json jsonText(std::string_view bytes);
// One value on one line, in ASCII: control bytes and everything from 0x7f up
// as \u escapes.
std::string jsonLine(const Json& value);
// An array with one element a line: "[{...},\n {...}]".
std::string jsonList(const std::vector<Json>& elements);

std::string csvField(std::string_view text);  // quoted when it must be
// One CSV line (no line break inside fields); std::nullopt on a broken quote.
std::optional<std::vector<std::string>> parseCsvLine(std::string_view line);

}  // namespace oahoa::cli
