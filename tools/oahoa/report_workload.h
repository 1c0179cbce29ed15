// What `oahoa report` shows, summed while the logs stream past: counts per
// entry point, per caller, per status and per time slot, never the records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_durations.h"
#include "usage_log.h"

namespace oahoa::cli {

// Which lines count: those of one entry point (its names as the usage log,
// errors.log and missing-definitions.log spell them; empty: every one) and
// those at or after `since` and at or before `until`.
struct WorkloadFilter {
  std::string usageName;                 // the name the usage log carries, upper case
  std::vector<std::string> reportNames;  // names errors.log and missing-definitions.log use, upper case
  std::optional<Centis> since, until;
  // The filter of NAME as `--entry` takes it: an entry point's name, or the
  // name it logs, or any other name as it is.
  static WorkloadFilter forEntry(const std::string& name);
};

// Counts per time slot and key. A slot is a minute at first; when there
// would be more than kMaxSlots of them, slots become hours, then days, then
// twice as long each time, so memory stays bounded whatever the span.
class TimeSeries {
 public:
  static constexpr size_t kMaxSlots = 4096;
  void add(Centis at, size_t key, uint64_t n = 1);
  Centis width() const { return width_; }
  // The counts regrouped into slots of `width` (a multiple of width()),
  // keyed by each slot's first moment.
  std::map<Centis, std::vector<uint64_t>> slots(Centis width) const;
  // The next coarser slot width after `width`.
  static Centis coarser(Centis width);

 private:
  Centis width_ = 6000;  // a minute
  std::map<int64_t, std::vector<uint64_t>> slots_;  // by slot number: moment / width_
  int64_t lastSlot_ = INT64_MIN;
  std::vector<uint64_t>* last_ = nullptr;
};

// Duration classes of the histogram, by their lower bounds in centiseconds.
// Under 10 ms, 10 ms, 20 ms, 50 ms ... 30 s, 1 min, 5 min and more.
inline constexpr std::array<int64_t, 14> kDurationClasses{0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 3000, 6000,
                                                          30000};

struct EntryTotals {
  std::string name;  // printable; kGetNextLabel for calls without a name
  uint64_t calls = 0, inserts = 0, updates = 0, deletes = 0;
  uint64_t withoutDuration = 0;  // end missing or before the start
  DurationHistogram durations;
  std::array<uint64_t, kDurationClasses.size()> classes{};
};

struct CallerTotals {
  std::string first, second, code;  // the log-source fields, printable
  uint64_t calls = 0, inserts = 0, updates = 0, deletes = 0;
  int64_t time = 0;  // centiseconds in all
};

struct FailureTotals {
  std::string program;
  unsigned status = 0;
  uint64_t count = 0;
  Centis first = 0, last = 0;
};

struct MissingTotals {
  std::string name;
  uint64_t count = 0;
  Centis first = 0, last = 0;
};

class Workload {
 public:
  // Beyond these many distinct names, the rest are summed under one row.
  static constexpr size_t kMaxEntries = 256, kMaxCallers = 4096, kMaxFailureRows = 4096, kMaxStatuses = 256,
                          kMaxMissing = 4096;
  static constexpr const char* kOtherEntries = "(other names)";
  static constexpr const char* kOtherCallers = "(other callers)";

  explicit Workload(WorkloadFilter filter) : filter_(std::move(filter)) {}

  void addCall(const UsageCall& call);
  void addSkips(const UsageLogSkips& skips);
  // One line of errors.log, without its newline.
  void addErrorLine(std::string_view line);
  // One line of missing-definitions.log, without its newline.
  void addMissingLine(std::string_view line);

  const WorkloadFilter& filter() const { return filter_; }
  uint64_t calls() const { return calls_; }
  uint64_t inserts() const { return inserts_; }
  uint64_t updates() const { return updates_; }
  uint64_t deletes() const { return deletes_; }
  uint64_t torn() const { return skips_.torn; }
  uint64_t foreign() const { return skips_.foreign; }
  uint64_t foreignErrorLines() const { return foreignErrorLines_; }
  uint64_t failures() const { return failures_; }
  std::optional<Centis> firstStart() const { return firstStart_; }
  std::optional<Centis> lastEnd() const { return lastEnd_; }
  // The moments of every counted line: calls, failures and missing definitions.
  std::optional<Centis> earliest() const { return earliest_; }
  std::optional<Centis> latest() const { return latest_; }

  const std::vector<EntryTotals>& entries() const { return entries_; }
  const std::vector<CallerTotals>& callers() const { return callers_; }
  const std::vector<FailureTotals>& failureRows() const { return failureRows_; }
  const std::vector<MissingTotals>& missing() const { return missing_; }
  // The statuses failures were reported with, in the order first seen; the
  // keys of failuresOverTime() index this list.
  const std::vector<unsigned>& statuses() const { return statuses_; }
  // Notices of errors.log that report no failure of their own, by kind.
  const std::map<std::string, uint64_t>& notices() const { return notices_; }

  // Keys: the index of entries(); for writes 0 inserts, 1 updates, 2 deletes.
  const TimeSeries& callsOverTime() const { return callsOverTime_; }
  const TimeSeries& writesOverTime() const { return writesOverTime_; }
  const TimeSeries& failuresOverTime() const { return failuresOverTime_; }

 private:
  bool inSpan(Centis at) const;
  void seen(Centis at);
  size_t entryIndex(std::string_view name);

  WorkloadFilter filter_;
  uint64_t calls_ = 0, inserts_ = 0, updates_ = 0, deletes_ = 0, failures_ = 0, foreignErrorLines_ = 0;
  UsageLogSkips skips_;
  std::optional<Centis> firstStart_, lastEnd_, earliest_, latest_;

  std::vector<EntryTotals> entries_;
  std::map<std::string, size_t, std::less<>> entryIndex_;
  std::string lastEntryCopy_;
  size_t lastEntry_ = SIZE_MAX;

  std::vector<CallerTotals> callers_;
  std::map<std::string, size_t, std::less<>> callerIndex_;
  std::string callerKey_;

  std::vector<FailureTotals> failureRows_;
  std::map<std::pair<std::string, unsigned>, size_t> failureIndex_;
  std::vector<unsigned> statuses_;
  std::map<std::string, uint64_t> notices_;

  std::vector<MissingTotals> missing_;
  std::map<std::string, size_t, std::less<>> missingIndex_;

  TimeSeries callsOverTime_, writesOverTime_, failuresOverTime_;
};

}  // namespace oahoa::cli
