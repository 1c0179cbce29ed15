// Reading the usage log: records split from large reads, torn and foreign
// lines counted, the fields of a record and its times, TIME options.
#include "usage_log.h"

#include <cstring>
#include <vector>

#include "command_line.h"
#include "oahoa/record_layouts.h"

namespace oahoa::cli {
namespace {

namespace usage = records::usage;
constexpr size_t kRecord = records::kUsageLogRecordSize;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool number(std::string_view s, size_t at, size_t width, unsigned& out) {
  unsigned v = 0;
  for (size_t i = at; i < at + width; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

std::optional<Centis> momentOf(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                               unsigned second, unsigned centi) {
  // A leap second is taken as the last second of its minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || centi > 99)
    return std::nullopt;
  if (second == 60) second = 59;
  const int64_t days = daysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 6000 + second * 100 + centi;
}

// A counter of the record: 7 digits; a byte that is not a digit counts as 0,
// as the log's other readers have always taken it.
uint32_t counter(std::string_view r, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 7; ++i) v = v * 10 + static_cast<uint32_t>((r[i] & 0x0f) % 10);
  return v;
}

std::string_view field(std::string_view r, size_t at, size_t width) {
  std::string_view f = r.substr(at, width);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  return f;
}

}  // namespace

std::optional<Centis> moment(std::string_view date8, std::string_view time8) {
  unsigned y, mo, d, h, mi, s, c;
  if (date8.size() != 8 || time8.size() != 8) return std::nullopt;
  if (!number(date8, 0, 4, y) || !number(date8, 4, 2, mo) || !number(date8, 6, 2, d) || !number(time8, 0, 2, h) ||
      !number(time8, 2, 2, mi) || !number(time8, 4, 2, s) || !number(time8, 6, 2, c))
    return std::nullopt;
  return momentOf(y, mo, d, h, mi, s, c);
}

std::string readableMoment(Centis at) {
  int64_t days = at / 8640000, rest = at % 8640000;
  if (rest < 0) rest += 8640000, --days;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(rest / 360000), static_cast<long long>(rest / 6000 % 60),
                static_cast<long long>(rest / 100 % 60), static_cast<long long>(rest % 100));
  return out;
}

std::optional<Centis> stampedMoment(std::string_view line) {
  // 0123456789012345678901
  // YYYY-MM-DD HH:MM:SS.cc
  if (line.size() < 22 || line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' || line[16] != ':' ||
      line[19] != '.')
    return std::nullopt;
  unsigned y, mo, d, h, mi, s, c;
  if (!number(line, 0, 4, y) || !number(line, 5, 2, mo) || !number(line, 8, 2, d) || !number(line, 11, 2, h) ||
      !number(line, 14, 2, mi) || !number(line, 17, 2, s) || !number(line, 20, 2, c))
    return std::nullopt;
  return momentOf(y, mo, d, h, mi, s, c);
}

Centis parseTimeOption(const std::string& text, const std::string& option, bool endOfIt) {
  const std::string hint = "bad time \"" + text + "\" for --" + option + ": use YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\" or YYYY-MM-DDTHH:MM[:SS]";
  std::string d;
  size_t i = 0;
  auto take = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') throw UsageError(hint);
      d += text[i];
    }
  };
  auto expect = [&](char c) {
    if (i >= text.size() || text[i] != c) throw UsageError(hint);
    ++i;
  };
  take(4), expect('-'), take(2), expect('-'), take(2);
  size_t given = 8;  // digits TIME names: the rest is the whole day, minute or second
  if (i < text.size()) {
    if (text[i] != ' ' && text[i] != 'T') throw UsageError(hint);
    ++i;
    take(2), expect(':'), take(2);
    given = 12;
    if (i < text.size()) expect(':'), take(2), given = 14;
    if (i != text.size()) throw UsageError(hint);
  }
  const std::string first = d + std::string("00000000").substr(given - 8);
  std::optional<Centis> at = moment(first.substr(0, 8), first.substr(8));
  // A day past the month's end is refused as well: the date must read back.
  if (!at || readableMoment(*at).substr(0, 10) != text.substr(0, 10)) throw UsageError(hint);
  if (!endOfIt) return *at;
  const Centis span = given == 8 ? 8640000 : given == 12 ? 6000 : 100;
  return *at + span - 1;
}

UsageLogSkips readUsageLog(std::FILE* in, const std::string& path, const std::function<void(const UsageCall&)>& each) {
  UsageLogSkips skips;
  uint64_t number = 0, said = 0;
  auto skip = [&](const char* what, uint64_t bytes) {
    if (++said <= 3)
      std::fprintf(stderr, "oahoa: %s:%llu: %s of %llu bytes skipped\n", path.c_str(),
                   static_cast<unsigned long long>(number), what, static_cast<unsigned long long>(bytes));
  };
  auto record = [&](std::string_view r) {
    UsageCall c;
    const auto start = moment(r.substr(usage::kStartDate, 8), r.substr(usage::kStartTime, 8));
    if (!start) {
      ++skips.foreign;
      skip("a line that is no usage record (no start time)", r.size());
      return;
    }
    c.start = *start;
    c.end = moment(r.substr(usage::kEndDate, 8), r.substr(usage::kEndTime, 8));
    c.entry = field(r, usage::kProgramId, 20);
    c.sourceKey = field(r, usage::kSourceKey, 18);
    c.sourceFirst = field(r, usage::kSourceFirst, 8);
    c.sourceSecond = field(r, usage::kSourceSecond, 8);
    c.sourceCode = field(r, usage::kSourceCode, 4);
    c.runMode = field(r, usage::kRunMode, 1);
    c.inserts = counter(r, usage::kInsertCount);
    c.updates = counter(r, usage::kUpdateCount);
    c.deletes = counter(r, usage::kDeleteCount);
    each(c);
  };
  // A line as its last 325 bytes (or all of it when shorter) and its length.
  auto line = [&](std::string_view tail, uint64_t length) {
    ++number;
    if (length < kRecord) {
      ++skips.torn;
      skip("a torn record", length);
      return;
    }
    if (length > kRecord) {
      ++skips.torn;
      skip("a torn record before a whole one", length - kRecord);
    }
    record(tail.substr(tail.size() - kRecord));
  };

  // Large reads split at newlines. A line cut by the end of a read is carried
  // over to the next, no more than its last record's bytes, so that a file
  // without newlines takes no more memory than any other.
  std::vector<char> buffer(1 << 20);
  std::string carry;
  uint64_t carried = 0;  // the length of the carried line so far
  auto keepTail = [&] {
    if (carry.size() > kRecord) carry.erase(0, carry.size() - kRecord);
  };
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    std::string_view chunk(buffer.data(), n);
    size_t at = 0;
    if (carried != 0) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      carry.append(piece);
      carried += piece.size();
      keepTail();
      if (nl == std::string_view::npos) continue;
      line(carry, carried);
      carry.clear();
      carried = 0;
      at = nl + 1;
    }
    for (size_t nl; (nl = chunk.find('\n', at)) != std::string_view::npos; at = nl + 1) {
      const std::string_view l = chunk.substr(at, nl - at);
      line(l.size() > kRecord ? l.substr(l.size() - kRecord) : l, l.size());
    }
    carry.assign(chunk.substr(at));
    carried = carry.size();
    keepTail();
  }
  if (carried != 0) {
    ++number;
    ++skips.torn;
    skip("a last record without its newline (torn, or still being written)", carried);
  }
  if (said > 3)
    std::fprintf(stderr, "oahoa: %llu torn or foreign lines skipped in all\n", static_cast<unsigned long long>(said));
  return skips;
}

std::string printableText(std::string_view field) {
  std::string s(field);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return s;
}

}  // namespace oahoa::cli
