// The sums behind `oahoa report` and `oahoa log --stats` on small fixture
// logs: minute slots, percentiles, statuses, torn and foreign lines, filters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "report_html.h"
#include "report_workload.h"
#include "usage_log.h"

namespace oahoa::cli {
namespace {

// A usage record of `entry` from `start` to `end` (16 digits each: date then
// time to the hundredth), with its counters and first log-source field.
std::string record(const std::string& entry, const std::string& start, const std::string& end, int inserts = 0,
                   int updates = 0, int deletes = 0, const std::string& source = "TELLER01") {
  // Fields are written over a blank line of 325 bytes by position: source at 18, start at 26, end
  // at 42, entry at 262, counters at 303. Each replacement must be as long as the span it covers,
  // or the later fields shift; a source longer than 8 characters would run into the start time.
  std::string r(325, ' ');
  r.replace(18, source.size(), source);
  r.replace(26, 16, start);
  r.replace(42, 16, end);
  r.replace(262, entry.size(), entry);
  // Three counters of seven digits make 21 characters, plus the terminating null. A counter above
  // 9999999 would widen its field and cut off the last one.
  char counters[22];
  std::snprintf(counters, sizeof counters, "%07d%07d%07d", inserts, updates, deletes);
  r.replace(303, 21, counters);
  return r;
}

// The log read through the one reader both commands use.
UsageLogSkips feed(Workload& w, const std::string& log) {
  // The stream reads straight from the string's memory, so `log` has to outlive it; mode "rb"
  // leaves the buffer unwritten, which is why the cast from const is harmless.
  std::FILE* in = fmemopen(const_cast<char*>(log.data()), log.size(), "rb");
  EXPECT_NE(in, nullptr);
  const UsageLogSkips skips = readUsageLog(in, "usage.log", [&](const UsageCall& c) { w.addCall(c); });
  std::fclose(in);
  // The reader hands over whole calls through the callback but returns its skip counts, so the
  // workload learns of torn and foreign lines through this separate step.
  w.addSkips(skips);
  return skips;
}

// The result is dereferenced unchecked, so both strings must form a real date and time.
Centis at(const std::string& date8, const std::string& time8) { return *moment(date8, time8); }

// The second call starts at 10:00:59.99 and ends at 10:01:00.01. It belongs to the 10:00 slot
// together with its update, because the start time picks the slot.
TEST(ReportWorkload, CallsFallInMinuteSlotsByEntryPointWithTheirWrites) {
  Workload w({});
  feed(w, record("OAHOA47", "2026122210000500", "2026122210000510", 1) + "\n" +
              record("OAHOA47", "2026122210005999", "2026122210010001", 0, 1) + "\n" +
              record("OAHOA06", "2026122210010000", "2026122210010000", 0, 0, 1) + "\n" +
              record("", "2026122210033000", "2026122210033001") + "\n");
  // ASSERT stops the test here, since the next lines index into the list. A record with a blank
  // entry name gets an entry of its own under kGetNextLabel.
  ASSERT_EQ(w.entries().size(), 3u);
  EXPECT_EQ(w.entries()[0].name, "OAHOA47");
  EXPECT_EQ(w.entries()[2].name, kGetNextLabel);
  EXPECT_EQ(w.calls(), 4u);
  EXPECT_EQ(w.inserts() + w.updates() + w.deletes(), 3u);
  EXPECT_EQ(*w.firstStart(), at("20261222", "10000500"));
  EXPECT_EQ(*w.lastEnd(), at("20261222", "10033001"));

  const auto calls = w.callsOverTime().slots(6000);
  // Keys are slot starts and each vector is indexed by position in entries(), ending at the last
  // entry that has a call. So {0, 0, 1} is one call of the third entry, and 10:02, without calls,
  // has no key.
  const std::map<Centis, std::vector<uint64_t>> expected{
      {at("20261222", "10000000"), {2}},
      {at("20261222", "10010000"), {0, 1}},
      {at("20261222", "10030000"), {0, 0, 1}},
  };
  EXPECT_EQ(calls, expected);
  const auto writes = w.writesOverTime().slots(6000);
  // Here the vector index is the kind of write: inserts, updates, deletes. The 10:01 slot holds
  // just the delete, hence {0, 0, 1}.
  EXPECT_EQ(writes.at(at("20261222", "10000000")), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(writes.at(at("20261222", "10010000")), (std::vector<uint64_t>{0, 0, 1}));
  // The same calls in hours: one slot.
  EXPECT_EQ(w.callsOverTime().slots(360000).size(), 1u);
}

TEST(ReportWorkload, ManyMinutesBecomeHoursAndNothingIsLost) {
  TimeSeries series;
  const Centis base = at("20261201", "00000000");
  // The second argument is the index to count under, so the additions alternate between two counts
  // within the same series.
  for (int minute = 0; minute < 5000; ++minute) series.add(base + minute * 6000, minute % 2);
  EXPECT_EQ(series.width(), 360000);
  uint64_t total = 0;
  for (const auto& [slot, counts] : series.slots(360000))
    for (uint64_t n : counts) total += n;
  EXPECT_EQ(total, 5000u);
  // 5000 minutes are 83 hours and 20 minutes, and the begun hour needs a slot too: (5000 + 59) /
  // 60 = 84.
  EXPECT_EQ(series.slots(360000).size(), (5000u + 59) / 60);
}

TEST(ReportWorkload, PercentilesAreExactBelowOnePointTwoEightSecondsAndCloseAbove) {
  struct Case {
    const char* name;
    std::vector<int64_t> durations;  // centiseconds
    double q;
    // A tolerance of 0 demands the exact value. For the long calls it is 3000 / 128 + 1 = 24, so a
    // median from 2976 to 3024 passes.
    int64_t expected, tolerance;
  } cases[] = {
      {"p50 of 1..100", {}, 0.50, 50, 0},
      {"p95 of 1..100", {}, 0.95, 95, 0},
      {"p99 of 1..100", {}, 0.99, 99, 0},
      {"one call", {7}, 0.99, 7, 0},
      {"long calls", {1000, 2000, 3000, 4000, 500000}, 0.50, 3000, 3000 / 128 + 1},
      {"top is at most the max", {12345}, 1.0, 12345, 0},
  };
  // Fills the first three cases with 1 to 100, so those three must stay at the top of the table.
  for (int64_t d = 1; d <= 100; ++d)
    for (int k = 0; k < 3; ++k) cases[k].durations.push_back(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DurationHistogram h;
    for (int64_t d : c.durations) h.add(d);
    EXPECT_NEAR(h.quantile(c.q), c.expected, c.tolerance);
  }
  // Through the log: a call over midnight lasts from its start to its end.
  Workload w({});
  // From 23:59:59.90 to 00:00:00.10 on the next day is 20 hundredths, which holds only if the
  // dates take part in the subtraction.
  feed(w, record("OAHOA47", "2026122223595990", "2026122300000010") + "\n" +
              record("OAHOA47", "2026122212000000", "2026122211595900") + "\n");  // an end before the start
  ASSERT_EQ(w.entries().size(), 1u);
  EXPECT_EQ(w.entries()[0].durations.count(), 1u);
  EXPECT_EQ(w.entries()[0].durations.max(), 20);
  // The call that ends before it starts still belongs to the entry, but it is counted here and
  // kept out of the histogram, so it cannot distort the percentiles.
  EXPECT_EQ(w.entries()[0].withoutDuration, 1u);
}

TEST(ReportWorkload, TornAndForeignLinesAreCountedAndSkipped) {
  const std::string a = record("OAHOA47", "2026122210000000", "2026122210000001");
  std::string foreign(325, 'x');
  Workload w({});
  // A line longer than a record yields its last 325 bytes as a call and counts once as torn for
  // what precedes them. A line of the right length without a readable start time is foreign
  // instead. That gives two calls, four torn and one foreign.
  const UsageLogSkips skips = feed(w, a + "\n" +                       // whole
                                          a.substr(0, 100) + a + "\n" +  // torn, then whole on the same line
                                          "short\n" +                    // torn
                                          foreign + "\n" +               // no start time
                                          "\n" +                         // empty: torn
                                          a.substr(0, 200));             // last, without its newline
  EXPECT_EQ(w.calls(), 2u);
  EXPECT_EQ(skips.torn, 4u);
  EXPECT_EQ(skips.foreign, 1u);
  EXPECT_EQ(w.torn(), 4u);

  // Logs longer than one read: records cut by the end of a read, and a line
  // of two megabytes without a newline before a whole record.
  std::string big;
  // Every thousandth line carries 50 stray bytes before its record, so 4000 lines give 4000 calls
  // and 4 torn pieces.
  for (int i = 0; i < 4000; ++i) big += (i % 1000 == 999 ? a.substr(0, 50) : "") + a + "\n";
  // The long run of x adds one torn piece, however many reads it spans, and the record at its end
  // is still found. With the plain record after it, the totals are 4002 calls and 5 torn.
  big += std::string(2 << 20, 'x') + a + "\n" + a + "\n";
  Workload large({});
  const UsageLogSkips bigSkips = feed(large, big);
  EXPECT_EQ(large.calls(), 4002u);
  EXPECT_EQ(bigSkips.torn, 5u);
  EXPECT_EQ(bigSkips.foreign, 0u);
}

TEST(ReportWorkload, FailuresAreCountedByEntryPointAndStatusOncePerReport) {
  Workload w({});
  const char* lines[] = {
      "2026-12-22 10:00:01.00 OAHOA47: operation 3 (update), status 8 (no current record)",
      "2026-12-22 10:00:02.00 OAHOA47: operation 3 (update), status 8 (no current record)",
      "2026-12-22 10:02:00.00 pid 4242 source TELLER01 OAHOA06: operation 5 (get equal), status 31 (data file damaged)",
      // The engine's own note of the same failure, with the file's name: not a second failure.
      "2026-12-22 10:02:00.00 OAHOA06: DATA/X.DAT: the data file is damaged (status 31, operation 5)",
      "2026-12-22 10:03:00.00 OAHOA47: waiting 5 s for a locked record of DATA/A.DAT, operation 3",
      "2026-12-22 10:04:00.00 OAHOA47: operation 2, status 3006 (file removed or replaced while open)",
      "garbage without a time",
  };
  for (const char* l : lines) w.addErrorLine(l);
  // Lines one, two, three and six are failures. The engine's note and the wait for a lock become
  // notices, so repeating a status in a note does not raise the failure count.
  EXPECT_EQ(w.failures(), 4u);
  EXPECT_EQ(w.statuses(), (std::vector<unsigned>{8, 31, 3006}));
  // Rows are keyed by program and status together: OAHOA47 has one row for status 8 and another
  // for 3006. The optional pid and source before the program name do not become part of it.
  ASSERT_EQ(w.failureRows().size(), 3u);
  EXPECT_EQ(w.failureRows()[0].program, "OAHOA47");
  EXPECT_EQ(w.failureRows()[0].count, 2u);
  EXPECT_EQ(w.failureRows()[1].program, "OAHOA06");
  EXPECT_EQ(w.failureRows()[1].status, 31u);
  EXPECT_EQ(w.foreignErrorLines(), 1u);
  uint64_t notices = 0;
  for (const auto& [kind, n] : w.notices()) notices += n;
  EXPECT_EQ(notices, 2u);
  // Counts are indexed by position in statuses(), so 3006, the third status, appears as {0, 0, 1}.
  const auto slots = w.failuresOverTime().slots(6000);
  EXPECT_EQ(slots.at(at("20261222", "10000000")), (std::vector<uint64_t>{2}));
  EXPECT_EQ(slots.at(at("20261222", "10040000")), (std::vector<uint64_t>{0, 0, 1}));
}

TEST(ReportWorkload, TimeAndEntryFiltersApplyToEveryLog) {
  // The records sit on the edges of 22 December. The first ends on that day but started the day
  // before, so the one-day filter drops it; the fourth ends on the 23rd and is kept for its start.
  const std::string log = record("OAHOA47", "2026122123595999", "2026122200000000") + "\n" +  // the day before
                          record("OAHOA47", "2026122200000000", "2026122200000001") + "\n" +
                          record("OAHOA06", "2026122212000000", "2026122212000001") + "\n" +
                          record("OAHOA47", "2026122223595999", "2026122300000000") + "\n" +
                          record("OAHOA47", "2026122300000000", "2026122300000001") + "\n";  // the day after
  struct Case {
    const char* name;
    const char* entry;
    const char* since;
    const char* until;
    // Expected totals of three separate inputs: usage records, error lines and missing-program
    // lines. Since 12:00 on the 22nd, for example, leaves three calls, the failure at 12:30 and
    // both missing lines.
    uint64_t calls, failures, missing;
  } cases[] = {
      {"no filter", nullptr, nullptr, nullptr, 5, 2, 2},
      {"one day", nullptr, "2026-12-22", "2026-12-22", 3, 1, 1},
      {"since a minute", nullptr, "2026-12-22 12:00", nullptr, 3, 1, 2},
      {"until a second, inclusive", nullptr, nullptr, "2026-12-22 00:00:00", 2, 1, 0},
      {"entry point by name", "oahoa06", nullptr, nullptr, 1, 1, 1},
      {"nothing in the span", nullptr, "2027-01-01", nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkloadFilter f = c.entry ? WorkloadFilter::forEntry(c.entry) : WorkloadFilter{};
    if (c.since) f.since = parseTimeOption(c.since, "since", false);
    // The last argument picks the end of the period given: with true, a bare date means its last
    // hundredth, with false its first. Without it, "until 2026-12-22" would lose nearly the whole
    // day.
    if (c.until) f.until = parseTimeOption(c.until, "until", true);
    Workload w(f);
    feed(w, log);
    w.addErrorLine("2026-12-21 08:00:00.00 OAHOA47: operation 3 (update), status 8 (no current record)");
    w.addErrorLine("2026-12-22 12:30:00.00 OAHOA06: operation 5 (get equal), status 4 (key not found)");
    w.addMissingLine("2026-12-22 12:00:00.00 OAHOA06");
    w.addMissingLine("2026-12-23 09:00:00.00 OAHOA47");
    EXPECT_EQ(w.calls(), c.calls);
    EXPECT_EQ(w.failures(), c.failures);
    uint64_t missing = 0;
    for (const MissingTotals& m : w.missing()) missing += m.count;
    EXPECT_EQ(missing, c.missing);
  }
}

TEST(ReportWorkload, BadTimesAreRefused) {
  // Covers a word, a day the month lacks, hour 24, minute 60, a one-digit second, month 13 and a
  // trailing space, so the whole text has to match and each part be in range.
  for (const char* bad : {"yesterday", "2026-02-30", "2026-12-22 24:00", "2026-12-22 10:60", "2026-12-22T10:00:5",
                          "2026-13-01", "2026-12-22 10:00 "}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseTimeOption(bad, "until", true), UsageError);
  }
  EXPECT_EQ(parseTimeOption("2026-12-22", "until", true), at("20261222", "23595999"));
  EXPECT_EQ(parseTimeOption("2026-12-22T10:15", "since", false), at("20261222", "10150000"));
  EXPECT_EQ(readableMoment(at("20240229", "23595999")), "2024-02-29 23:59:59.99");
}

TEST(ReportPage, AnEmptyLogGivesAPageThatSaysSo) {
  for (bool logExists : {false, true}) {
    Workload w({});
    // Four bytes without a newline are one torn line and no call, so the page must still say it is
    // empty while reporting data-torn as 1.
    if (logExists) feed(w, "torn");
    std::ostringstream page;
    writeReportPage(page, w, {.root = "/data", .usageLog = logExists});
    const std::string html = page.str();
    EXPECT_NE(html.find("id=\"empty\""), std::string::npos);
    EXPECT_NE(html.find("data-calls=\"0\""), std::string::npos);
    EXPECT_NE(html.find("data-torn=\"" + std::string(logExists ? "1" : "0") + "\""), std::string::npos);
    EXPECT_EQ(html.find("<svg data-chart"), std::string::npos);
    EXPECT_NE(html.rfind("</html>"), std::string::npos);
  }
}

// What the command prints on standard output for `words`.
std::string command(const std::string& words) {
  // The words go through the shell unquoted, and standard error is dropped so that messages cannot
  // mix with the output under test.
  FILE* out = popen((std::string(OAHOA_COMMAND) + " " + words + " 2>/dev/null").c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  // pclose waits for the command and returns its exit status, so reading to the end comes first
  // and any non-zero status fails the test.
  EXPECT_EQ(pclose(out), 0) << words;
  return text;
}

TEST(LogStats, GivesTheP50AndP95OfEachEntryPoint) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char dir[] = "/tmp/oahoa-log-stats-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // OAHOA47 takes 10 ms, 20 ms ... 200 ms; OAHOA06 has no readable end.
  std::string log;
  for (int i = 1; i <= 20; ++i) {
    char end[17];
    // The last two digits are hundredths of a second, so i = 1 to 20 gives 10 ms to 200 ms.
    // Sixteen digits and the null fill the 17 bytes.
    std::snprintf(end, sizeof end, "20261222100000%02d", i);
    log += record("OAHOA47", "2026122210000000", end) + "\n";
  }
  // An end of zeros is no valid time: the call is counted, but its percentiles come out as null
  // rather than 0.
  log += record("OAHOA06", "2026122210000000", "0000000000000000") + "\n" + "torn\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(std::string(dir) + "/usage.log", std::ios::binary) << log;
  const std::string root = std::string(" --root ") + dir;

  const std::string json = command("log --stats --json" + root);
  // Of 20 ordered durations, p50 is the 10th, 100 ms, and p95 the 19th, 190 ms. Calls that wrote
  // nothing are counted under "other".
  EXPECT_NE(json.find("{\"entry\":\"OAHOA47\",\"calls\":20,\"inserts\":0,\"updates\":0,\"deletes\":0,\"other\":20,"
                      "\"p50_ms\":100,\"p95_ms\":190}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"entry\":\"OAHOA06\",\"calls\":1,\"inserts\":0,\"updates\":0,\"deletes\":0,\"other\":1,"
                      "\"p50_ms\":null,\"p95_ms\":null}"),
            std::string::npos)
      << json;
  // The newlines on both sides pin the whole row, so an extra column or a different order would
  // fail.
  EXPECT_NE(command("log --stats --csv" + root).find("\nOAHOA47,20,0,0,0,20,100,190\n"), std::string::npos);
  const std::string text = command("log --stats" + root);
  EXPECT_NE(text.find("100 ms     190 ms"), std::string::npos) << text;
  // The checks since the directory was made are EXPECTs, which do not end the test, so a failed
  // one still leads to this cleanup.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oahoa::cli
