// Sums the usage log, errors.log and missing-definitions.log into what the
// report shows, in memory bounded by the caps of each table.
#include "report_workload.h"

#include <algorithm>

#include "oahoa/entry_point_settings.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

// Moments, durations and slot widths are all in centiseconds, so 6000 is one minute.
constexpr Centis kMinute = 6000, kHour = 360000, kDay = 8640000;

// Rounds toward minus infinity, where plain C++ division rounds toward zero: -1 over 6000 gives
// slot -1, not 0. Without that, moments on both sides of zero would share one slot of double
// width.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string upperText(std::string_view s) { return upper(std::string(s)); }

// The class of the histogram a duration falls in.
size_t durationClass(int64_t centis) {
  // The bounds are lower ones in ascending order: 7 centiseconds passes 1, 2 and 5 and stops
  // before 10, giving class 3. The last class has no upper bound.
  size_t c = 0;
  while (c + 1 < kDurationClasses.size() && centis >= kDurationClasses[c + 1]) ++c;
  return c;
}

// The digits at the start of `s`, nullopt without any or past 65535.
std::optional<unsigned> leadingNumber(std::string_view s) {
  unsigned v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Checked after each digit, so v never exceeds 655359 and cannot overflow however long the run
    // of digits is.
    if (v > 65535) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  return v;
}

}  // namespace

WorkloadFilter WorkloadFilter::forEntry(const std::string& name) {
  WorkloadFilter f;
  // A known entry point is matched by its log id in the usage log, but by either of two names in
  // the other logs. Names are folded to upper case here because the lines' names are folded before
  // they are compared.
  if (const EntryPointSettings* settings = findEntry(name)) {
    f.usageName = upperText(settings->logId);
    f.reportNames = {upperText(settings->entryName), upperText(settings->lookupName)};
  } else {
    f.usageName = upperText(name);
    f.reportNames = {upperText(name)};
  }
  return f;
}

// Starting from a minute, each width is a whole multiple of the one before (6000, 360000, 8640000,
// 17280000), so regrouping merges whole slots and never has to split one.
Centis TimeSeries::coarser(Centis width) {
  if (width < kHour) return kHour;
  if (width < kDay) return kDay;
  return width * 2;
}

void TimeSeries::add(Centis at, size_t key, uint64_t n) {
  const int64_t slot = floorDiv(at, width_);
  if (slot != lastSlot_ || last_ == nullptr) {
    // A full map still takes counts for slots it already holds; only a new slot forces the
    // regrouping.
    if (slots_.size() >= kMaxSlots && slots_.find(slot) == slots_.end()) {
      // One slot too many: regroup everything into coarser slots.
      const Centis wider = coarser(width_);
      std::map<int64_t, std::vector<uint64_t>> regrouped;
      for (auto& [s, counts] : slots_) {
        // The old slot number is turned back into its first moment before dividing by the wider
        // width: minute slot 61 starts at 366000 and lands in hour slot 1.
        auto& into = regrouped[floorDiv(s * width_, wider)];
        if (into.size() < counts.size()) into.resize(counts.size());
        for (size_t k = 0; k < counts.size(); ++k) into[k] += counts[k];
      }
      slots_ = std::move(regrouped);
      width_ = wider;
      add(at, key, n);
      return;
    }
    last_ = &slots_[slot];
    lastSlot_ = slot;
  }
  // Each slot's vector reaches only to the highest key counted in it, and new places start at
  // zero. Code that merges or reads slots must therefore expect different lengths.
  if (last_->size() <= key) last_->resize(key + 1);
  (*last_)[key] += n;
}

std::map<Centis, std::vector<uint64_t>> TimeSeries::slots(Centis width) const {
  std::map<Centis, std::vector<uint64_t>> out;
  for (const auto& [s, counts] : slots_) {
    // The result is keyed by moments, not slot numbers: minute slot 90 starts at 540000, falls in
    // hour 1 and is returned under 360000.
    auto& into = out[floorDiv(s * width_, width) * width];
    if (into.size() < counts.size()) into.resize(counts.size());
    for (size_t k = 0; k < counts.size(); ++k) into[k] += counts[k];
  }
  return out;
}

bool Workload::inSpan(Centis at) const {
  return (!filter_.since || at >= *filter_.since) && (!filter_.until || at <= *filter_.until);
}

void Workload::seen(Centis at) {
  if (!earliest_ || at < *earliest_) earliest_ = at;
  if (!latest_ || at > *latest_) latest_ = at;
}

size_t Workload::entryIndex(std::string_view name) {
  // Calls of one entry point mostly come in runs: the last one is tried first.
  if (lastEntry_ != SIZE_MAX && name == lastEntryCopy_) return lastEntry_;
  size_t index;
  if (auto it = entryIndex_.find(name); it != entryIndex_.end()) {
    index = it->second;
  } else {
    std::string label = name.empty() ? std::string(kGetNextLabel) : printableText(name);
    // Once the cap is reached, new names share one extra row, so the table can hold kMaxEntries +
    // 1 rows.
    if (entries_.size() >= kMaxEntries) label = kOtherEntries;
    // Looked up again by label, since different raw names can print alike and then share a row.
    if (auto other = entryIndex_.find(label); other != entryIndex_.end()) {
      index = other->second;
    } else {
      index = entries_.size();
      entries_.emplace_back();
      entries_.back().name = label;
      entryIndex_.emplace(label, index);
    }
    if (entries_.size() < kMaxEntries) entryIndex_.emplace(std::string(name), index);
  }
  lastEntryCopy_.assign(name);
  lastEntry_ = index;
  return index;
}

void Workload::addCall(const UsageCall& c) {
  if (!filter_.usageName.empty()) {
    if (c.entry.size() != filter_.usageName.size() || !equalsIgnoreCase(c.entry, filter_.usageName))
      return;
  }
  // Only the start decides: a call that began before the span and ran into it is not counted.
  if (!inSpan(c.start)) return;
  ++calls_;
  inserts_ += c.inserts;
  updates_ += c.updates;
  deletes_ += c.deletes;
  // A missing end, or one before the start, counts as ending at the start, so lastEnd_ never falls
  // before a counted call's start.
  const Centis end = c.end && *c.end > c.start ? *c.end : c.start;
  if (!firstStart_ || c.start < *firstStart_) firstStart_ = c.start;
  if (!lastEnd_ || end > *lastEnd_) lastEnd_ = end;
  seen(c.start);

  const size_t e = entryIndex(c.entry);
  EntryTotals& t = entries_[e];
  ++t.calls;
  t.inserts += c.inserts;
  t.updates += c.updates;
  t.deletes += c.deletes;
  const auto duration = c.duration();
  // Every counted call goes either into one duration class or into withoutDuration, so together
  // these add up to the row's calls.
  if (duration) {
    t.durations.add(*duration);
    ++t.classes[durationClass(*duration)];
  } else {
    ++t.withoutDuration;
  }

  callsOverTime_.add(c.start, e);
  // Zero counts are left out because add() would create a slot even for them.
  if (c.inserts) writesOverTime_.add(c.start, 0, c.inserts);
  if (c.updates) writesOverTime_.add(c.start, 1, c.updates);
  if (c.deletes) writesOverTime_.add(c.start, 2, c.deletes);

  // Callers by their log-source fields, one key of the three.
  callerKey_.assign(c.sourceFirst);
  // The separator keeps the fields apart: without it, "AB" with "C" and "A" with "BC" would make
  // the same key.
  callerKey_ += '\x1f';
  callerKey_.append(c.sourceSecond);
  callerKey_ += '\x1f';
  callerKey_.append(c.sourceCode);
  size_t k;
  if (auto it = callerIndex_.find(callerKey_); it != callerIndex_.end()) {
    k = it->second;
  } else if (callers_.size() < kMaxCallers) {
    k = callers_.size();
    callers_.push_back(CallerTotals{.first = printableText(c.sourceFirst),
                                    .second = printableText(c.sourceSecond),
                                    .code = printableText(c.sourceCode)});
    callerIndex_.emplace(callerKey_, k);
  } else {
    // The row of every caller past the cap; its key holds no separator, so no
    // caller's key can be the same.
    auto [it, added] = callerIndex_.emplace(kOtherCallers, callers_.size());
    // emplace leaves an existing entry alone, so the shared row is created by the first caller
    // past the cap and found again by later ones.
    if (added) {
      callers_.emplace_back();
      callers_.back().first = kOtherCallers;
    }
    k = it->second;
  }
  CallerTotals& who = callers_[k];
  ++who.calls;
  who.inserts += c.inserts;
  who.updates += c.updates;
  who.deletes += c.deletes;
  if (duration) who.time += *duration;
}

void Workload::addSkips(const UsageLogSkips& skips) {
  skips_.torn += skips.torn;
  skips_.foreign += skips.foreign;
}

void Workload::addErrorLine(std::string_view line) {
  const auto at = stampedMoment(line);
  if (!at) {
    // Lines without a readable stamp are counted whatever the filter says, as there is no moment
    // to test; blank lines are not counted.
    if (!line.empty()) ++foreignErrorLines_;
    return;
  }
  if (!inSpan(*at)) return;
  // The text starts at column 23, after the stamp. The length test matters because substr throws
  // when the start lies past the end.
  const std::string_view text = line.size() > 23 ? line.substr(23) : std::string_view{};

  // A failure the engine reported: "PROGRAM: operation N (name), status S
  // (meaning)", perhaps with more fields before the program's name.
  const size_t op = text.find(": operation ");
  const size_t st = op == std::string_view::npos ? op : text.find(", status ", op);
  const std::optional<unsigned> status =
      st == std::string_view::npos ? std::nullopt : leadingNumber(text.substr(st + 9));
  if (status) {
    // The program is the word that ends at the colon: in "X9 PAYROLL: operation 5" the last space
    // is at 2 and the colon at 10, which leaves the seven letters of PAYROLL.
    const size_t wordStart = text.rfind(' ', op);
    std::string program = printableText(text.substr(wordStart == std::string_view::npos ? 0 : wordStart + 1,
                                                    wordStart == std::string_view::npos ? op : op - wordStart - 1));
    if (!filter_.reportNames.empty() &&
        std::find(filter_.reportNames.begin(), filter_.reportNames.end(), upper(program)) == filter_.reportNames.end())
      return;
    ++failures_;
    seen(*at);
    size_t statusKey = std::find(statuses_.begin(), statuses_.end(), *status) - statuses_.begin();
    if (statusKey == statuses_.size()) {
      if (statuses_.size() < kMaxStatuses) {
        statuses_.push_back(*status);
      } else {
        statusKey = kMaxStatuses - 1;  // the last status seen stands for every later one in the chart
      }
    }
    failuresOverTime_.add(*at, statusKey);
    // The row keeps the real status even when the chart's key above was capped.
    auto key = std::make_pair(program, *status);
    auto it = failureIndex_.find(key);
    if (it == failureIndex_.end()) {
      // Past the cap, failures are still kept apart by status under the shared name, so the table
      // can grow by one more row per distinct status.
      if (failureRows_.size() >= kMaxFailureRows) key = {kOtherEntries, *status};
      it = failureIndex_.find(key);
      if (it == failureIndex_.end()) {
        it = failureIndex_.emplace(key, failureRows_.size()).first;
        failureRows_.push_back(FailureTotals{.program = key.first, .status = *status, .first = *at, .last = *at});
      }
    }
    FailureTotals& f = failureRows_[it->second];
    ++f.count;
    // Both ends are compared, so the lines need not come in order of time.
    f.first = std::min(f.first, *at);
    f.last = std::max(f.last, *at);
    return;
  }

  // Any other notice: counted by its kind.
  if (!filter_.reportNames.empty()) {
    const size_t colon = text.find(':');
    const std::string program = upper(std::string(text.substr(0, colon)));
    if (std::find(filter_.reportNames.begin(), filter_.reportNames.end(), program) == filter_.reportNames.end()) return;
  }
  std::string kind;
  // The first match wins, so the order decides for a text that fits several kinds: one with both
  // "update conflict" and "(status " counts as a repeated update.
  if (text.find("waiting") != std::string_view::npos && text.find("locked record") != std::string_view::npos)
    kind = "waits for a locked record";
  else if (text.find("update conflict") != std::string_view::npos)
    kind = "updates repeated over another writer's change";
  else if (text.find("(status ") != std::string_view::npos)
    kind = "file failures noted with the file's name (also counted as failures)";
  else
    kind = "other notices";
  ++notices_[kind];
}

void Workload::addMissingLine(std::string_view line) {
  const auto at = stampedMoment(line);
  if (!at) {
    if (!line.empty()) ++foreignErrorLines_;
    return;
  }
  if (!inSpan(*at)) return;
  std::string_view name = line.size() > 23 ? line.substr(23) : std::string_view{};
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Compared only after the trailing blanks are gone, so a padded name still matches the filter.
  if (!filter_.reportNames.empty() &&
      std::find(filter_.reportNames.begin(), filter_.reportNames.end(), upperText(name)) == filter_.reportNames.end())
    return;
  seen(*at);
  auto it = missingIndex_.find(name);
  if (it == missingIndex_.end()) {
    const std::string label = missing_.size() < kMaxMissing ? printableText(name) : kOtherEntries;
    it = missingIndex_.find(label);
    if (it == missingIndex_.end()) {
      // The index is taken before the push_back below, so it is the position the new row is about
      // to get.
      it = missingIndex_.emplace(label, missing_.size()).first;
      missing_.push_back(MissingTotals{.name = label, .first = *at, .last = *at});
    }
  }
  MissingTotals& m = missing_[it->second];
  ++m.count;
  m.first = std::min(m.first, *at);
  m.last = std::max(m.last, *at);
}

}  // namespace oahoa::cli
