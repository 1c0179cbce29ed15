// fork with a walk open and a record locked: the child's own handle takes real locks
// (84 on the parent's record) and the parent goes on without a spurious 84.
#include <set>

#include "safety_support.h"

namespace oahoa::reliability {
namespace {

constexpr int kParentRecords = 60;
constexpr int kChildInserts = 100;

std::string parentKey(int n) {
  char key[24];
  std::snprintf(key, sizeof key, "P%09d", n);
  return key;
}
std::string childKey(int n) {
  char key[24];
  std::snprintf(key, sizeof key, "C%09d", n);
  return key;
}

// Shared counters, incremented by both processes: a read with a wait lock, then
// the update. Answers "0000000" when the increment is made, else the failing status.
constexpr int kCounters = 4;
std::string counterKey(int n) { return "SHARED000" + std::to_string(n); }
std::string increment(std::vector<char>& context, int n) {
  std::string r = field(counterKey(n), kRecord47);
  const std::string st = call47(context, "00105", r);
  if (st != "0000000") return "read " + st;
  std::string changed = record47(counterKey(n), version47(r) + 1);
  const std::string up = call47(context, "00003", changed);
  return up == "0000000" ? up : "update " + up;
}

// The child: its own handle on the file, a no-wait lock on the parent's locked
// record, then inserts of its own. Writes "what status" lines to `report`.
[[noreturn]] void child(const std::string& report, const std::string& lockedKey) {
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  DataRootTest::Handle h;
  ::dprintf(out, "open %d\n", h.open(kFile47));
  std::string record(kRecord47, ' '), key = field(lockedKey, 44);
  ::dprintf(out, "lock %d\n", h.call(205, &record, &key));
  int failed = 0, last = 0;
  for (int n = 0; n < kChildInserts; ++n) {
    const int st = h.write(recman::kInsert, record47(childKey(n), 1));
    if (st != 0) ++failed, last = st;
  }
  ::dprintf(out, "inserts-failed %d\nlast-failure %d\nclose %d\n", failed, last, h.close());
  // Then through OAHOA47, whose handle the parent opened and which answers 3 here:
  // closed and opened afresh, a walk with updates of the child's own records for
  // a second. Any status but 0 and 9 counts.
  std::vector<char> context = blankContext();
  std::string close = field("", kRecord47);
  call47(context, "00001", close);
  int odd = 0, oddStatus = 0, updates = 0, increments = 0;
  for (const auto start = std::chrono::steady_clock::now(); secondsSince(start) < 1.0;) {
    std::string r = field("", kRecord47);
    std::string st = call47(context, "00006", r);
    if (st == "0000008" || st == "0000009") st = call47(context, "00012", r);
    if (st != "0000000") {
      ++odd, oddStatus = std::atoi(st.c_str());
      continue;
    }
    if (r[0] != 'C') {
      if (increment(context, updates % kCounters) == "0000000") ++increments;
      continue;
    }
    std::string changed = record47(r.substr(0, 10), version47(r) + 1);
    st = call47(context, "00003", changed);
    if (st == "0000000") {
      ++updates;
    } else {
      ++odd, oddStatus = std::atoi(st.c_str());
    }
  }
  ::dprintf(out, "engine-odd %d\nengine-odd-status %d\nengine-updates %d\nincrements %d\n", odd, oddStatus, updates,
            increments);
  ::close(out);
  std::exit(0);  // a normal end, with whatever runs at exit
}

using Fork = DataRootTest;

TEST_F(Fork, AChildTakesItsOwnLocksAndTheParentGoesOn) {
  std::vector<char> context = blankContext();
  std::map<std::string, int> versions;
  for (int n = 0; n < kParentRecords; ++n) {
    std::string record = record47(parentKey(n), 1);
    ASSERT_EQ(call47(context, "00002", record), "0000000");
    versions[parentKey(n)] = 1;
  }
  for (int n = 0; n < kCounters; ++n) {
    std::string record = record47(counterKey(n), 0);
    ASSERT_EQ(call47(context, "00002", record), "0000000");
  }
  int increments = 0;
  // A walk open through OAHOA47, and a record locked on a handle of our own.
  std::string record = field("", kRecord47);
  ASSERT_EQ(call47(context, "00012", record), "0000000");  // get first
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call47(context, "00006", record), "0000000");
  const std::string lockedKey = parentKey(kParentRecords - 1);
  Handle holder;
  ASSERT_EQ(holder.open(kFile47), 0);
  std::string locked(kRecord47, ' '), key = field(lockedKey, 44);
  ASSERT_EQ(holder.call(105, &locked, &key), 0);

  const std::string report = base_ + "/child";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) child(report, lockedKey);

  // The parent walks and updates while the child runs (one second at least).
  std::map<std::string, int> unexpected;
  int steps = 0;
  const auto start = std::chrono::steady_clock::now();
  int wstatus = 0;
  bool childDone = false;
  while (!childDone || secondsSince(start) < 1.0) {
    if (!childDone && ::waitpid(pid, &wstatus, WNOHANG) == pid) childDone = true;
    if (secondsSince(start) > 30) break;
    std::string st = call47(context, "00006", record);
    if (st == "0000009") st = call47(context, "00012", record);
    ++steps;
    if (st != "0000000") {
      ++unexpected["walk " + st];
      continue;
    }
    const std::string k = record.substr(0, 10);
    if (k[0] == 'P' && record != record47(k, versions[k])) ++unexpected["walk answered a record other than the stored one"];
    if (k[0] == 'S') {
      const std::string inc = increment(context, steps % kCounters);
      if (inc == "0000000") {
        ++increments;
      } else {
        ++unexpected["increment " + inc];
      }
      continue;
    }
    if (k[0] != 'P' || k == lockedKey || steps % 4) continue;
    std::string changed = record47(k, versions[k] + 1);
    st = call47(context, "00003", changed);
    if (st == "0000000") {
      ++versions[k];
    } else {
      ++unexpected["update " + st];
    }
  }
  if (!childDone) {
    const Ended e = waitChild(pid, 10);
    ADD_FAILURE() << "the child did not end in 30 s: " << e.describe();
  }
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the child ended badly";
  std::string surprises;
  for (const auto& [what, n] : unexpected) surprises += " " + std::to_string(n) + " x " + what;
  EXPECT_TRUE(unexpected.empty()) << "the parent's calls after the fork (of " << steps << "):" << surprises;

  // What the child saw.
  std::map<std::string, int> seen;
  std::istringstream lines(readFile(report));
  for (std::string what, value; lines >> what >> value;) seen[what] = std::atoi(value.c_str());
  EXPECT_EQ(seen["open"], 0) << "the child's open";
  EXPECT_EQ(seen["lock"], 84) << "the child locked a record that the parent holds locked";
  EXPECT_EQ(seen["inserts-failed"], 0) << "the child's inserts, last status " << seen["last-failure"];
  EXPECT_EQ(seen["engine-odd"], 0) << "the child's calls through OAHOA47, last status " << seen["engine-odd-status"];

  // The parent's lock is still its own: the update through it works.
  EXPECT_EQ(holder.write(recman::kUpdate, record47(lockedKey, 2)), 0);
  versions[lockedKey] = 2;
  EXPECT_EQ(holder.close(), 0);
  oahoa_release_all();

  EXPECT_EQ(integrity(kFile47), "");
  const auto stored = storedRecords(kFile47);
  for (const auto& [k, version] : versions) {
    const auto it = stored.find(k);
    if (it == stored.end()) {
      ADD_FAILURE() << "the parent's record " << k << " is lost";
      continue;
    }
    EXPECT_EQ(it->second, record47(k, version)) << "the parent's record " << k;
  }
  int childLost = 0;
  for (int n = 0; n < kChildInserts; ++n) childLost += stored.count(childKey(n)) ? 0 : 1;
  EXPECT_EQ(childLost, seen["inserts-failed"]) << "the child's acknowledged inserts lost";
  EXPECT_EQ(stored.size(), versions.size() + kCounters + kChildInserts - seen["inserts-failed"]);
  int counted = 0;
  for (int n = 0; n < kCounters; ++n) counted += stored.count(counterKey(n)) ? version47(stored.at(counterKey(n))) : 0;
  EXPECT_EQ(counted, increments + seen["increments"])
      << "increments lost: " << increments << " by the parent, " << seen["increments"] << " by the child";
  std::printf("parent: %d calls, %d increments; child: %d updates, %d increments\n", steps, increments,
              seen["engine-updates"], seen["increments"]);
}

}  // namespace
}  // namespace oahoa::reliability
