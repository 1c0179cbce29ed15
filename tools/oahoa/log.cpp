// `oahoa log`: the usage log (usage.log under the data root, one 325-byte
// record and a newline per call) as a table, as JSON or CSV, or summarised.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "oahoa/record_layouts.h"
#include "json_csv.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/recman.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

namespace usage = records::usage;
constexpr const char* kGetNextLabel = "(get next)";

const char* kLogHelp =
    "usage: oahoa log [--entry NAME] [--since TIME] [--stats] [--json | --csv] [--root DIR]\n"
    "\n"
    "Reads usage.log under the data root: one record per call of an entry point.\n"
    "  --entry NAME  only the calls of that entry point (its name or the name it logs)\n"
    "  --since TIME  only calls that started at or after TIME: YYYY-MM-DD,\n"
    "                \"YYYY-MM-DD HH:MM[:SS]\" or YYYY-MM-DDTHH:MM[:SS]\n"
    "  --stats       calls per entry point, with their inserts, updates, deletes and\n"
    "                other calls, and the span from the first start to the last end\n"
    "  --json, --csv machine-readable forms\n"
    "A usage record holds no operation code: inserts, updates and deletes are known\n"
    "by their counters, and a get next is logged without an entry point name, so those\n"
    "calls are listed as \"(get next)\" and --entry leaves them out.\n"
    "Exit status: 0 success (also when nothing was logged yet), 1 failure, 2 wrong\n"
    "command line.\n";

struct Call {
  std::string entry, sourceKey, sourceFirst, runMode;
  std::string start, end;  // 16 digits: date then time
  unsigned long inserts = 0, updates = 0, deletes = 0;
};

unsigned long digits(const std::string& r, size_t at, size_t width) {
  unsigned long v = 0;
  for (size_t i = at; i < at + width; ++i) v = v * 10 + static_cast<unsigned long>((r[i] & 0x0f) % 10);
  return v;
}

std::string printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return trimRight(s);
}

// "YYYY-MM-DD HH:MM:SS.cc" of 16 digits.
std::string readable(const std::string& d) {
  if (d.size() != 16) return d;
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) +
         ":" + d.substr(12, 2) + "." + d.substr(14, 2);
}

// TIME as 16 digits, for comparing with a record's start.
std::string parseSince(const std::string& text) {
  const std::string hint = "bad time \"" + text + "\" for --since: use YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"";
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
  if (i < text.size()) {
    if (text[i] != ' ' && text[i] != 'T') throw UsageError(hint);
    ++i;
    take(2), expect(':'), take(2);
    if (i < text.size()) expect(':'), take(2);
    if (i != text.size()) throw UsageError(hint);
  }
  d.resize(16, '0');
  const int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(d.substr(8, 2)) > 23 ||
      std::stoi(d.substr(10, 2)) > 59 || std::stoi(d.substr(12, 2)) > 59)
    throw UsageError(hint);
  return d;
}

struct Totals {
  unsigned long calls = 0, inserts = 0, updates = 0, deletes = 0;
  void add(const Call& c) {
    ++calls;
    inserts += c.inserts;
    updates += c.updates;
    deletes += c.deletes;
  }
  unsigned long other() const {
    const unsigned long counted = inserts + updates + deletes;
    return calls > counted ? calls - counted : 0;
  }
};

// Hands every whole usage record of the log to `each`, in order. A writer
// killed in the middle of its one write leaves a torn record without its
// newline, and the next record follows it on the same line: a longer line
// ends with a whole record, so its last 325 bytes are taken; a shorter line,
// or a last line without its newline, is a torn record and skipped.
template <typename Each>
void forEachUsageRecord(std::istream& in, const std::string& path, Each each) {
  constexpr size_t kRecord = records::kUsageLogRecordSize;
  size_t skipped = 0, number = 0;
  auto skip = [&](const char* what, size_t bytes) {
    if (++skipped <= 3) std::fprintf(stderr, "oahoa: %s:%zu: %s of %zu bytes skipped\n", path.c_str(), number, what, bytes);
  };
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (in.eof()) {
      skip("a last record without its newline (torn, or still being written)", line.size());
    } else if (line.size() < kRecord) {
      skip("a torn record", line.size());
    } else {
      if (line.size() > kRecord) skip("a torn record before a whole one", line.size() - kRecord);
      each(line.substr(line.size() - kRecord));
    }
  }
  if (skipped > 3) std::fprintf(stderr, "oahoa: %zu torn records skipped in all\n", skipped);
}

}  // namespace

int runLog(int argc, char** argv) {
  Args args("log", argc, argv, {{"root", "entry", "since"}, {"stats", "json", "csv"}});
  if (args.help()) {
    std::cout << kLogHelp;
    return kExitOk;
  }
  args.expectPositional(0, 0, "");
  if (auto root = args.value("root")) useDataRoot(*root);
  if (args.flag("json") && args.flag("csv")) throw UsageError("give --json or --csv, not both");
  std::string wanted;
  if (auto entry = args.value("entry")) {
    const EntryPointSettings* settings = findEntry(*entry);
    wanted = upper(settings ? settings->logId : *entry);
  }
  const std::string since = args.has("since") ? parseSince(*args.value("since")) : "";
  const std::string root = requireDataRoot();
  const std::string path = root + "/usage.log";

  std::vector<Call> calls;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "oahoa: no call logged yet (%s does not exist)\n", path.c_str());
  } else {
    forEachUsageRecord(in, path, [&](const std::string& line) {
      Call c;
      c.entry = printable(line.substr(usage::kProgramId, 20));
      if (c.entry.empty()) c.entry = kGetNextLabel;
      c.sourceKey = printable(line.substr(usage::kSourceKey, 18));
      c.sourceFirst = printable(line.substr(usage::kSourceFirst, 8));
      c.runMode = printable(line.substr(usage::kRunMode, 1));
      c.start = line.substr(usage::kStartDate, 8) + line.substr(usage::kStartTime, 8);
      c.end = line.substr(usage::kEndDate, 8) + line.substr(usage::kEndTime, 8);
      c.inserts = digits(line, usage::kInsertCount, 7);
      c.updates = digits(line, usage::kUpdateCount, 7);
      c.deletes = digits(line, usage::kDeleteCount, 7);
      if (!wanted.empty() && upper(c.entry) != wanted) return;
      if (!since.empty() && c.start < since) return;
      calls.push_back(std::move(c));
    });
  }

  if (args.flag("stats")) {
    std::map<std::string, Totals> byEntry;
    Totals all;
    std::string first, last;
    for (const Call& c : calls) {
      byEntry[c.entry].add(c);
      all.add(c);
      if (first.empty() || c.start < first) first = c.start;
      if (last.empty() || c.end > last) last = c.end;
    }
    if (args.flag("json")) {
      auto counts = [](Json& o, const Totals& t) {
        o["calls"] = t.calls;
        o["inserts"] = t.inserts;
        o["updates"] = t.updates;
        o["deletes"] = t.deletes;
        o["other"] = t.other();
      };
      Json out = Json::object();
      counts(out, all);
      out["first_start"] = first.empty() ? Json(nullptr) : jsonText(readable(first));
      out["last_end"] = last.empty() ? Json(nullptr) : jsonText(readable(last));
      Json entries = Json::array();
      for (const auto& [entry, t] : byEntry) {
        Json e = Json::object();
        e["entry"] = jsonText(entry);
        counts(e, t);
        entries.push_back(std::move(e));
      }
      out["entries"] = std::move(entries);
      std::cout << jsonLine(out) << "\n";
    } else if (args.flag("csv")) {
      std::cout << "entry,calls,inserts,updates,deletes,other\n";
      for (const auto& [entry, t] : byEntry)
        std::cout << csvField(entry) << "," << t.calls << "," << t.inserts << "," << t.updates << "," << t.deletes << ","
                  << t.other() << "\n";
    } else {
      std::cout << all.calls << (all.calls == 1 ? " call" : " calls");
      if (!first.empty()) std::cout << " from " << readable(first) << " to " << readable(last);
      std::cout << "\n";
      std::printf("%-20s %7s %8s %8s %8s %8s\n", "ENTRY", "CALLS", "INSERTS", "UPDATES", "DELETES", "OTHER");
      for (const auto& [entry, t] : byEntry)
        std::printf("%-20s %7lu %8lu %8lu %8lu %8lu\n", entry.c_str(), t.calls, t.inserts, t.updates, t.deletes, t.other());
      std::printf("%-20s %7lu %8lu %8lu %8lu %8lu\n", "total", all.calls, all.inserts, all.updates, all.deletes, all.other());
    }
    return kExitOk;
  }

  if (args.flag("json")) {
    std::vector<Json> elements;
    for (const Call& c : calls) {
      Json o = Json::object();
      o["start"] = jsonText(readable(c.start));
      o["end"] = jsonText(readable(c.end));
      o["entry"] = jsonText(c.entry);
      o["inserts"] = c.inserts;
      o["updates"] = c.updates;
      o["deletes"] = c.deletes;
      o["source_first"] = jsonText(c.sourceFirst);
      o["source_key"] = jsonText(c.sourceKey);
      o["run_mode"] = jsonText(c.runMode);
      elements.push_back(std::move(o));
    }
    std::cout << jsonList(elements) << "\n";
  } else if (args.flag("csv")) {
    std::cout << "start,end,entry,inserts,updates,deletes,source_first,source_key,run_mode\n";
    for (const Call& c : calls)
      std::cout << readable(c.start) << "," << readable(c.end) << "," << csvField(c.entry) << "," << c.inserts << ","
                << c.updates << "," << c.deletes << "," << csvField(c.sourceFirst) << "," << csvField(c.sourceKey) << ","
                << csvField(c.runMode) << "\n";
  } else {
    std::printf("%-22s  %-11s  %-20s  %3s %3s %3s  %-8s  %s\n", "START", "END", "ENTRY", "INS", "UPD", "DEL", "SOURCE",
                "SOURCE KEY");
    for (const Call& c : calls)
      std::printf("%-22s  %-11s  %-20s  %3lu %3lu %3lu  %-8s  %s\n", readable(c.start).c_str(),
                  readable(c.end).substr(11).c_str(), c.entry.c_str(), c.inserts, c.updates, c.deletes,
                  c.sourceFirst.c_str(), c.sourceKey.c_str());
  }
  return kExitOk;
}

}  // namespace oahoa::cli
