// Reading the usage log for `oahoa log` and `oahoa report`: whole records in
// order, torn and foreign lines counted and skipped, times as numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oahoa::cli {

// A moment as centiseconds since 1970-01-01 00:00 of the log's own clock
// (the logs hold local times without a zone; nothing here converts them).
using Centis = int64_t;

// YYYYMMDD and HHMMSScc digits as a moment; nullopt when either is not digits
// or not a date and time of day.
std::optional<Centis> moment(std::string_view date8, std::string_view time8);
// "YYYY-MM-DD HH:MM:SS.cc" of a moment.
std::string readableMoment(Centis at);
// "YYYY-MM-DD HH:MM:SS.cc" at the start of a line of errors.log or
// missing-definitions.log; nullopt when the line does not start with one.
std::optional<Centis> stampedMoment(std::string_view line);

// TIME of --since or --until: YYYY-MM-DD, "YYYY-MM-DD HH:MM[:SS]" or
// YYYY-MM-DDTHH:MM[:SS]. With `endOfIt` the last centisecond of what TIME
// names (the whole day of a date, the whole minute of HH:MM), else its first.
// A UsageError naming `option` when TIME is none of these.
Centis parseTimeOption(const std::string& text, const std::string& option, bool endOfIt);

// One call as its usage record tells it. The text fields view the record's
// bytes as they are, trailing spaces removed; `entry` is empty for a get next.
struct UsageCall {
  std::string_view entry, sourceKey, sourceFirst, sourceSecond, sourceCode, runMode;
  Centis start = 0;
  std::optional<Centis> end;  // nullopt when the end fields are not a time
  uint32_t inserts = 0, updates = 0, deletes = 0;
  // Centiseconds from start to end; nullopt without an end or when the end
  // lies before the start.
  std::optional<int64_t> duration() const {
    if (!end || *end < start) return std::nullopt;
    return *end - start;
  }
};

// What a pass over the log skipped: torn records (a writer stopped in the
// middle of its one write) and foreign lines (the length of a record, but no
// start time in it).
struct UsageLogSkips {
  uint64_t torn = 0, foreign = 0;
};

// Hands every whole usage record of `in` to `each`, in order, and returns what
// it skipped. A writer killed in the middle of its one write leaves a torn
// record without its newline, and the next record follows it on the same
// line: a longer line ends with a whole record, so its last 325 bytes are
// taken; a shorter line, or a last line without its newline, is a torn record.
// The first few skips are said on standard error with `path` and the line
// number.
UsageLogSkips readUsageLog(std::FILE* in, const std::string& path, const std::function<void(const UsageCall&)>& each);

// The bytes of a field with every byte outside printable ASCII shown as '?'.
std::string printableText(std::string_view field);

// How `oahoa log` and `oahoa report` label the calls logged without an entry
// point name.
inline constexpr const char* kGetNextLabel = "(get next)";

}  // namespace oahoa::cli
