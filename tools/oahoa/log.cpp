// `oahoa log`: the usage log (usage.log under the data root, one 325-byte
// record and a newline per call) as a table, as JSON or CSV, or summarised.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "json_csv.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/record_layouts.h"
#include "oahoa/recman.h"
#include "report_durations.h"
#include "text_fields.h"
#include "usage_buffer.h"
#include "usage_log.h"

namespace oahoa::cli {
namespace {

// Reads the usage log once, filters its calls by entry point and start time, and prints either the
// calls or their sums. Options are checked first, then records left in buffers are gathered, and
// only then is the log opened, so that those records are read too. Each accepted record becomes a
// Call, which is either added to the Totals of its entry and of the whole log or kept in a list.
// The printing code afterwards works from these alone, in JSON, CSV or table form.
const char* kLogHelp =
    "usage: oahoa log [--entry NAME] [--since TIME] [--stats] [--json | --csv] [--root DIR]\n"
    "\n"
    "Reads usage.log under the data root: one record per call of an entry point.\n"
    "  --entry NAME  only the calls of that entry point (its name or the name it logs)\n"
    "  --since TIME  only calls that started at or after TIME: YYYY-MM-DD,\n"
    "                \"YYYY-MM-DD HH:MM[:SS]\" or YYYY-MM-DDTHH:MM[:SS]\n"
    "  --stats       calls per entry point, with their inserts, updates, deletes and\n"
    "                other calls, the p50 and p95 of their durations (from each\n"
    "                record's start and end, to 10 ms), and the span from the\n"
    "                first start to the last end\n"
    "  --json, --csv machine-readable forms\n"
    "A usage record holds no operation code: inserts, updates and deletes are known\n"
    "by their counters (calls, whatever status they answered: a duplicate insert\n"
    "counts), and a get next is logged without an entry point name, so those\n"
    "calls are listed as \"(get next)\" and --entry leaves them out. Torn records and\n"
    "lines of another form are skipped, with a word on standard error.\n"
    "Exit status: 0 success (also when nothing was logged yet), 1 failure, 2 wrong\n"
    "command line.\n";

// One accepted call, with times in hundredths of a second. The end and duration may be absent, and
// the printing code must test them before use. The source and run mode texts are filled only for a
// listing; under --stats they stay empty.
struct Call {
  std::string entry, sourceKey, sourceFirst, runMode;
  Centis start = 0;
  std::optional<Centis> end;
  std::optional<int64_t> duration;
  unsigned long inserts = 0, updates = 0, deletes = 0;
};

std::string printable(std::string_view s) { return trimRight(printableText(s)); }

// Sums for one entry point or for the whole log. A call without a duration is counted but stays
// out of the histogram, so the percentiles can rest on fewer calls than the count shows.
struct Totals {
  unsigned long calls = 0, inserts = 0, updates = 0, deletes = 0;
  DurationHistogram durations;
  void add(const Call& c) {
    ++calls;
    inserts += c.inserts;
    updates += c.updates;
    deletes += c.deletes;
    if (c.duration) durations.add(*c.duration);
  }
  unsigned long other() const {
    const unsigned long counted = inserts + updates + deletes;
    // One call may carry several counts, so their sum can exceed the calls. With 10 calls and 6
    // counted changes this gives 4; with 5 calls and 7 changes it gives 0, where the unsigned
    // subtraction would wrap to a huge number.
    return calls > counted ? calls - counted : 0;
  }
};

}  // namespace

// Wrong options leave by a UsageError, which main turns into the exit status; a log with no
// matching call still ends in success.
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
    // A known entry point is sought by the name it logs, which may differ from its own; an unknown
    // name is taken as the logged name itself. Both sides are compared in upper case.
    wanted = upper(settings ? settings->logId : *entry);
  }
  std::optional<Centis> since;
  if (auto text = args.value("since")) since = parseTimeOption(*text, "since", false);
  const std::string root = requireDataRoot();
  const std::string path = root + "/usage.log";
  // Records that killed processes left in their buffers belong in the log first.
  programs::usage_buffer::collectLeftovers(root);

  // --stats sums as the log streams past; a listing keeps the calls it lists.
  const bool stats = args.flag("stats");
  std::vector<Call> calls;
  std::map<std::string, Totals> byEntry;
  Totals all;
  std::optional<Centis> first, last;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  // Without an open log the totals and the list stay empty and the output below still runs: a JSON
  // listing prints [] and the notice goes to standard error, apart from the data.
  if (!in) {
    std::fprintf(stderr, "oahoa: no call logged yet (%s does not exist)\n", path.c_str());
  } else {
    readUsageLog(in, path, [&](const UsageCall& u) {
      // A get next has an empty entry name, so it never equals a wanted name and drops out under
      // any filter.
      if (!wanted.empty() && upper(u.entry) != wanted) return;
      // A call that started exactly at the given time is kept.
      if (since && u.start < *since) return;
      Call c;
      c.entry = u.entry.empty() ? std::string(kGetNextLabel) : printable(u.entry);
      c.start = u.start;
      c.end = u.end;
      c.duration = u.duration();
      c.inserts = u.inserts;
      c.updates = u.updates;
      c.deletes = u.deletes;
      if (stats) {
        // The overall sums are built call by call as well, because percentiles of the whole log
        // cannot be worked out from those of the entries.
        byEntry[c.entry].add(c);
        all.add(c);
        // A missing end, or one before the start, counts as the start, so the span never closes
        // before a call that began in it.
        const Centis end = c.end && *c.end > c.start ? *c.end : c.start;
        if (!first || c.start < *first) first = c.start;
        if (!last || end > *last) last = end;
        // Leaving here keeps memory tied to the number of different entries and not to the length
        // of the log.
        return;
      }
      c.sourceKey = printable(u.sourceKey);
      c.sourceFirst = printable(u.sourceFirst);
      c.runMode = printable(u.runMode);
      calls.push_back(std::move(c));
    });
    std::fclose(in);
  }

  if (stats) {
    if (args.flag("json")) {
      // Shared by the overall object and each entry, so both carry the same fields in the same
      // order.
      auto counts = [](Json& o, const Totals& t) {
        o["calls"] = t.calls;
        o["inserts"] = t.inserts;
        o["updates"] = t.updates;
        o["deletes"] = t.deletes;
        o["other"] = t.other();
        // Durations in milliseconds, counted to the log's 10 ms; null without any.
        const bool timed = t.durations.count() != 0;
        // The histogram holds hundredths of a second, so a quantile of 12 is written as 120 ms.
        o["p50_ms"] = timed ? Json(t.durations.quantile(0.50) * 10) : Json(nullptr);
        o["p95_ms"] = timed ? Json(t.durations.quantile(0.95) * 10) : Json(nullptr);
      };
      Json out = Json::object();
      counts(out, all);
      out["first_start"] = first ? jsonText(readableMoment(*first)) : Json(nullptr);
      out["last_end"] = last ? jsonText(readableMoment(*last)) : Json(nullptr);
      Json entries = Json::array();
      // The map is ordered by name, so the entries come out sorted whatever their order in the
      // log.
      for (const auto& [entry, t] : byEntry) {
        Json e = Json::object();
        e["entry"] = jsonText(entry);
        counts(e, t);
        entries.push_back(std::move(e));
      }
      out["entries"] = std::move(entries);
      std::cout << jsonLine(out) << "\n";
    } else if (args.flag("csv")) {
      std::cout << "entry,calls,inserts,updates,deletes,other,p50_ms,p95_ms\n";
      for (const auto& [entry, t] : byEntry) {
        std::cout << csvField(entry) << "," << t.calls << "," << t.inserts << "," << t.updates << "," << t.deletes << ","
                  << t.other() << ",";
        // Without durations a single comma is enough: the one after the other calls is already
        // out, so both percentile columns stay empty and the row keeps its eight fields.
        if (t.durations.count()) std::cout << t.durations.quantile(0.50) * 10 << "," << t.durations.quantile(0.95) * 10;
        else std::cout << ",";
        std::cout << "\n";
      }
    } else {
      std::cout << all.calls << (all.calls == 1 ? " call" : " calls");
      // The first start and last end are set by the same record, so testing one covers both.
      if (first) std::cout << " from " << readableMoment(*first) << " to " << readableMoment(*last);
      std::cout << "\n";
      auto quantile = [](const Totals& t, double q) {
        return t.durations.count() ? readableDuration(t.durations.quantile(q)) : std::string("-");
      };
      // This table mixes std::cout with printf; the lines stay in order only while the C++ streams
      // are synchronized with stdio, which is the default.
      std::printf("%-20s %7s %8s %8s %8s %8s %10s %10s\n", "ENTRY", "CALLS", "INSERTS", "UPDATES", "DELETES", "OTHER",
                  "P50", "P95");
      for (const auto& [entry, t] : byEntry)
        std::printf("%-20s %7lu %8lu %8lu %8lu %8lu %10s %10s\n", entry.c_str(), t.calls, t.inserts, t.updates,
                    t.deletes, t.other(), quantile(t, 0.50).c_str(), quantile(t, 0.95).c_str());
      std::printf("%-20s %7lu %8lu %8lu %8lu %8lu %10s %10s\n", "total", all.calls, all.inserts, all.updates,
                  all.deletes, all.other(), quantile(all, 0.50).c_str(), quantile(all, 0.95).c_str());
    }
    return kExitOk;
  }

  if (args.flag("json")) {
    std::vector<Json> elements;
    for (const Call& c : calls) {
      Json o = Json::object();
      o["start"] = jsonText(readableMoment(c.start));
      // An end that is not known is null here and an empty field in the CSV form, so readers can
      // tell it from a real time.
      o["end"] = c.end ? jsonText(readableMoment(*c.end)) : Json(nullptr);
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
      std::cout << readableMoment(c.start) << "," << (c.end ? readableMoment(*c.end) : "") << "," << csvField(c.entry) << "," << c.inserts << ","
                << c.updates << "," << c.deletes << "," << csvField(c.sourceFirst) << "," << csvField(c.sourceKey) << ","
                << csvField(c.runMode) << "\n";
  } else {
    std::printf("%-22s  %-11s  %-20s  %3s %3s %3s  %-8s  %s\n", "START", "END", "ENTRY", "INS", "UPD", "DEL", "SOURCE",
                "SOURCE KEY");
    // The end loses its first eleven characters, the date and the separator, to fit its column:
    // "2024-05-01 10:20:30.45" shows as "10:20:30.45". A call that ran past midnight therefore
    // shows its end date only in the JSON and CSV forms, which also carry the run mode.
    for (const Call& c : calls)
      std::printf("%-22s  %-11s  %-20s  %3lu %3lu %3lu  %-8s  %s\n", readableMoment(c.start).c_str(),
                  c.end ? readableMoment(*c.end).substr(11).c_str() : "", c.entry.c_str(), c.inserts, c.updates, c.deletes,
                  c.sourceFirst.c_str(), c.sourceKey.c_str());
  }
  return kExitOk;
}

}  // namespace oahoa::cli
