// Fault loops: the record manager or a service program fails its N-th call, once
// or for good, for every N of a scenario; no crash, reported where due, then recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

// How long an injected record-manager failure lasts.
enum class Lasting { once, untilRepaired, threeCalls };

// Answers `status` from the N-th record-manager call on, without passing the
// failed call on; every fault hit is remembered with where it fell in the trace.
class FaultyManager : public ForwardingPlatform {
 public:
  struct Hit {
    uint16_t operation;
    size_t eventIndex;  // events of the scripted platform recorded before it
    int callIndex;      // the caller's call in progress
  };

  // Keeps a reference to the scripted platform, which must outlive this object. Calls count from
  // 1, so an n beyond the last call injects nothing.
  FaultyManager(ScriptedPlatform& target, uint64_t n, uint16_t status, Lasting lasting)
      : ForwardingPlatform(target), scripted_(target), n_(n), status_(status), lasting_(lasting) {}

  // Counts each call, then forwards it or swallows it. A swallowed call sets only the status and
  // returns the same value; position block, data and key buffer stay as the caller left them.
  int32_t recordManager(uint16_t* operation, uint16_t* status, void* positionBlock, void* data,
                        uint16_t* dataLength, void* key, int16_t* keyNumber, void* textArg,
                        void* wordArg) override {
    ++count_;
    // With n = 2, once fails call 2, threeCalls fails calls 2, 3 and 4, and untilRepaired fails
    // call 2 and all later ones. Setting repaired ends each kind.
    const bool failing = !repaired && (lasting_ == Lasting::once            ? count_ == n_
                                       : lasting_ == Lasting::threeCalls ? count_ >= n_ && count_ < n_ + 3
                                                                         : count_ >= n_);
    if (!failing)
      return ForwardingPlatform::recordManager(operation, status, positionBlock, data, dataLength, key,
                                               keyNumber, textArg, wordArg);
    // The event count at this moment is also the index the next event will get, so a search for
    // the report can start right there.
    hits.push_back({*operation, scripted_.events().size(), callIndex});
    *status = status_;
    return status_;
  }

  std::vector<Hit> hits;
  bool repaired = false;
  // play sets this before each step. It is used as an index into the steps, so a hit taken while
  // it is still -1 could not be matched to one.
  int callIndex = -1;

 private:
  ScriptedPlatform& scripted_;
  uint64_t n_, count_ = 0;
  uint16_t status_;
  Lasting lasting_;
};

struct Step {
  const char* entry;
  const char* operation;
  const char* keyNumber;
  const char* openMode;
};

// The steps run in order on one shared context, so a later step works on what the earlier ones
// left there.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  bool filesMissing = false;              // opens of missing files answer 12
  std::vector<uint16_t> updateStatuses{};  // scripted answers of the update calls
};

const std::vector<Scenario>& scenarios() {
  // Static, so the scenarios outlive every ScenarioRun, which holds only a reference to its
  // scenario.
  static const std::vector<Scenario> all = {
      {"reads", {{"OAHOA47", "00005", "0000", "000"}, {"OAHOA47", "00006", "0000", "000"},
                 {"OAHOA47", "00001", "0000", "000"}}},
      {"writes", {{"OAHOA47", "00002", "0000", "000"}, {"OAHOA47", "00003", "0000", "000"},
                  {"OAHOA47", "00004", "0000", "000"}, {"OAHOA47", "00001", "0000", "000"}}},
      {"read-only caller", {{"OAHOA47", "00005", "0000", "00r"}, {"OAHOA47", "00001", "0000", "00r"}}},
      {"update conflict", {{"OAHOA47", "00105", "0000", "000"}, {"OAHOA47", "00003", "0000", "000"}},
       false, {80}},
      {"key buffers, cleaning and stamp", {{"OAHOA05", "00002", "0000", "000"}, {"OAHOA05", "00005", "0001", "000"},
                                           {"OAHOA05", "00003", "0002", "000"}}},
      {"work file created by the record manager", {{"OAHOA99", "00002", "0000", "000"},
                                                   {"OAHOA99", "00001", "9999", "000"}}, true},
      {"work file created by the service", {{"OAHOA102", "00005", "0000", "000"},
                                            {"OAHOA102", "00001", "9999", "000"}}, true},
  };
  return all;
}

// One run of a scenario in a fresh engine, on a fresh scripted platform.
class ScenarioRun {
 public:
  // Gives every entry point of the table a catalog entry, not just those the steps use. The
  // scenario is kept by reference and must outlive the run.
  explicit ScenarioRun(const Scenario& s) : scenario(s) {
    for (const EntryPointSettings& settings : kEntryTable) {
      std::string lookup = ScriptedPlatform::upperName(settings.lookupName);
      // The catalog key is blank-padded to eight characters, while the file name below is made
      // from the unpadded name.
      lookup.resize(8, ' ');
      const std::string name = "C:\\DATA\\" + ScriptedPlatform::upperName(settings.lookupName) + ".DAT";
      scripted.addCatalogEntry(lookup, name, settings.recordLength, 1024);
      // With filesMissing the catalog still names the file but the file is not added, which leads
      // the steps into file creation.
      if (!s.filesMissing) scripted.addFile(name);
    }
    scripted.filesMustExist = s.filesMissing;
    // A fixed date and time give the clean run and the faulted runs the same clock, so their
    // statuses can be compared.
    scripted.setDate("20261222");
    scripted.setTime("18301234");
    for (uint16_t st : s.updateStatuses) scripted.pushStatus(3, st);
    // The temporary string lives until the end of the full expression, so the copy reads valid
    // memory.
    std::memcpy(context.data() + 102768, std::string(80, ' ').data(), 80);  // blank work-file slot
  }

  // Binds `platform` and runs every step; returns the caller's status per step.
  std::vector<std::string> play(Platform& platform, FaultyManager* faults = nullptr) {
    // The table is a member, so the bound address stays valid for calls made after play has
    // returned.
    table_ = platform.table();
    EXPECT_EQ(oahoa_bind_platform(&table_), 0);
    oahoa_release_all();
    std::vector<std::string> statuses;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      // Set before the call, so that a fault hit during the step is credited to it. The statuses
      // are appended in step order, and the tests index them with the same number.
      if (faults) faults->callIndex = static_cast<int>(i);
      statuses.push_back(call(scenario.steps[i]));
    }
    return statuses;
  }

  // Performs one step, both from play and as the recovery call after a fault. Only the first ten
  // record bytes are set anew; the rest stays as the previous call on that entry left it. The '#'
  // status makes an answer that was never written visible.
  std::string call(const Step& step) {
    Caller& c = caller(step.entry);
    std::memcpy(c.record(), "KEY0000001", 10);
    c.buffers.status.set("#######");
    c.buffers.operation.set(step.operation);
    c.buffers.keyNumber.set(step.keyNumber);
    c.buffers.openMode.set(step.openMode);
    callExported(c.settings, c.argv());
    return c.status();
  }

  // Checks the shared context and the buffers of each caller made so far; entries not yet called
  // have none.
  bool canariesIntact() const {
    if (!context.canaryIntact()) return false;
    for (const auto& [name, c] : callers_)
      if (!c->buffers.allCanariesIntact()) return false;
    return true;
  }

  size_t reports() const { return scripted.count(Event::program, "SCONR31"); }

  const Scenario& scenario;
  ScriptedPlatform scripted;
  GuardedBuffer context{GuardedCall::kContextSize};

 private:
  // Makes a caller at the first use of an entry and reuses it later, so its buffers persist
  // between steps. The entry name must be in the table, as the lookup result is dereferenced at
  // once.
  Caller& caller(const std::string& entry) {
    auto& slot = callers_[entry];
    if (!slot) slot = std::make_unique<Caller>(*findEntry(entry), context);
    return *slot;
  }
  oahoa_platform table_{};
  // Declared after context, on which the callers are built, so they are destroyed before it.
  std::map<std::string, std::unique_ptr<Caller>> callers_;
};

// Gives the form of the status field: 84 becomes "0000084" and 3006 becomes "0003006".
std::string digits7(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%07u", value);
  return text;
}

// The engine reports a failed call, with its operation and status, right after
// it, except the final unlock and the re-read after a conflict; an operation call
// answering 84 or 3006 is repeated instead.
void expectReportedWhereDue(const ScenarioRun& run, const FaultyManager::Hit& hit, size_t until, uint16_t status,
                            const std::string& label) {
  const auto& events = run.scripted.events();
  const Step& step = run.scenario.steps.at(static_cast<size_t>(hit.callIndex));
  const int callerOp = std::atoi(step.operation);
  // Step "00003" gives 3, so a failed operation 3 is the call the caller asked for. Operation 1 is
  // excluded, so its failure must be reported even with 84 or 3006.
  const bool operationCall = hit.operation == callerOp && callerOp != 1;
  const bool reread = hit.operation == 5 && callerOp == 3;
  const bool repeated = operationCall && (status == 84 || status == 3006);
  // In step "00003", status 2 on operation 3 is due a report, status 84 on it is not, and neither
  // is any failure of operation 5 there.
  const bool due = hit.operation != 27 && !reread && !repeated;
  const Event* next = nullptr;
  // The first manager call, SCONR31 or SCONR974 after the fault decides; other events are passed
  // over. If a manager call or SCONR974 comes first, or nothing is found before `until`, the fault
  // counts as unreported.
  for (size_t i = hit.eventIndex; i < std::min(until, events.size()) && next == nullptr; ++i) {
    const Event& e = events[i];
    if (e.kind == Event::manager || (e.kind == Event::program && ScriptedPlatform::upperName(e.name) == "SCONR31") ||
        (e.kind == Event::program && ScriptedPlatform::upperName(e.name) == "SCONR974"))
      next = &e;
  }
  const bool reported = next != nullptr && next->kind == Event::program &&
                        ScriptedPlatform::upperName(next->name) == "SCONR31";
  // Works both ways: a missing report fails, and so does one where none is due.
  EXPECT_EQ(reported, due) << label << ": operation " << hit.operation;
  if (reported && due) {
    // Arguments 2 and 3 of the report hold the operation and the status as 16-bit values.
    EXPECT_EQ(i16(next->args.at(2)), static_cast<int16_t>(hit.operation)) << label;
    EXPECT_EQ(i16(next->args.at(3)), static_cast<int16_t>(status)) << label;
  }
}

struct Fault {
  uint16_t status;
  Lasting lasting;
};

class RecordManagerFaults : public ::testing::TestWithParam<Fault> {
 protected:
  // gtest runs this even when an ASSERT leaves the test body early, so the cleanup does not depend
  // on the loops finishing.
  void TearDown() override {
    oahoa_release_all();
    oahoa_bind_platform(nullptr);
  }
};

// Plays each scenario once without faults to learn its statuses and number of record-manager
// calls, then once per call number with the fault starting there. Every run is checked for damaged
// buffers, for reports and caller statuses, and for a working call after the repair.
TEST_P(RecordManagerFaults, EveryCallOfEveryScenarioFailsInTurn) {
  const Fault fault = GetParam();
  size_t runs = 0, hitsSurvived = 0;
  for (const Scenario& scenario : scenarios()) {
    // The clean run: its statuses and how many record-manager calls it makes.
    ScenarioRun clean(scenario);
    const std::vector<std::string> expected = clean.play(clean.scripted);
    // Counted before the release, so that calls made by the release do not widen the range of n.
    const size_t calls = clean.scripted.managerCalls().size();
    oahoa_release_all();
    ASSERT_GT(calls, 0u) << scenario.name;

    // For a clean run of 4 calls n goes from 1 to 5. The fifth pass reaches no fault and must give
    // the clean statuses, which shows that the wrapper itself changes nothing.
    for (uint64_t n = 1; n <= calls + 1; ++n) {
      const std::string label = std::string(scenario.name) + ", failing call " + std::to_string(n);
      ScenarioRun run(scenario);
      FaultyManager faults(run.scripted, n, fault.status, fault.lasting);
      // The same object is passed twice: as the platform to bind and as the place where play notes
      // the current step.
      const std::vector<std::string> statuses = run.play(faults, &faults);
      ++runs;
      hitsSurvived += faults.hits.size();
      EXPECT_TRUE(run.canariesIntact()) << label;
      EXPECT_FALSE(run.scripted.stopped()) << label;
      // Faulted calls leave no event: a report due to one lies before the next.
      for (size_t h = 0; h < faults.hits.size(); ++h) {
        // Each hit is searched up to where the next one fell. Two faults with no event between
        // them have the same index, so the first gets an empty window and must be one that is not
        // due a report.
        const size_t until = h + 1 < faults.hits.size() ? faults.hits[h + 1].eventIndex : SIZE_MAX;
        expectReportedWhereDue(run, faults.hits[h], until, fault.status, label);
      }
      if (faults.hits.empty()) {
        EXPECT_EQ(statuses, expected) << label;
      }
      // A failed operation call hands its status to the caller.
      for (const FaultyManager::Hit& hit : faults.hits) {
        const Step& step = scenario.steps[static_cast<size_t>(hit.callIndex)];
        const bool operationCall = hit.operation == std::atoi(step.operation) && hit.operation != 1;
        // 84 and 3006 are left out because those calls are repeated, so the caller may get the
        // status of a later attempt.
        if (operationCall && fault.status != 84 && fault.status != 3006) {
          EXPECT_EQ(statuses[static_cast<size_t>(hit.callIndex)], digits7(fault.status)) << label;
        }
      }
      // The fault cleared, the next call works.
      faults.repaired = true;
      // Lets the recovery call open its file even in the scenarios that start without one.
      run.scripted.filesMustExist = false;
      EXPECT_EQ(run.call({scenario.steps[0].entry, "00005", "0000", "000"}), "0000000") << label;
      EXPECT_TRUE(run.canariesIntact()) << label;
      oahoa_release_all();  // while this run's platform is still bound
    }
  }
  RecordProperty("runs", static_cast<int>(runs));
  RecordProperty("faults_survived", static_cast<int>(hitsSurvived));
  std::printf("status %u: %zu runs, %zu injected faults survived\n", fault.status, runs, hitsSurvived);
}

// 84 and 3006 last three calls at most, not until repaired: the engine repeats those calls, and
// repaired is set only after play returns.
INSTANTIATE_TEST_SUITE_P(Statuses, RecordManagerFaults,
                         ::testing::Values(Fault{2, Lasting::once}, Fault{2, Lasting::untilRepaired},
                                           Fault{18, Lasting::once}, Fault{18, Lasting::untilRepaired},
                                           Fault{20, Lasting::once}, Fault{20, Lasting::untilRepaired},
                                           Fault{84, Lasting::once}, Fault{84, Lasting::threeCalls},
                                           Fault{3006, Lasting::once}, Fault{3006, Lasting::threeCalls}),
                         [](const auto& info) {
                           // gtest needs unique names of letters, digits and underscores, so
                           // status and duration are joined, as in "Status84ThreeCalls".
                           return "Status" + std::to_string(info.param.status) +
                                  (info.param.lasting == Lasting::once            ? "Once"
                                   : info.param.lasting == Lasting::threeCalls ? "ThreeCalls"
                                                                               : "ForGood");
                         });

// Service programs failing their N-th call: wrong answers, failed results.
struct ProgramFault {
  const char* program;
  const char* what;
  ScriptedPlatform::ProgramBehaviour action;
  bool reportsAllowed;  // the failure may surface as a record-manager error report
};

std::vector<ProgramFault> programFaults() {
  // Builds a behaviour that writes a two-character code into argument `at` and returns 1. A call
  // with too few arguments is left unwritten. The code is captured as a pointer, which suits the
  // string literals used below.
  auto answer = [](int at, const char* code) {
    return [at, code](int argc, void** argv) {
      if (argc > at) std::memcpy(argv[at], code, 2);
      return 1;
    };
  };
  // Some rows write a short answer, others fill large areas, up to 4096 bytes, which makes the
  // canary checks matter. Only the blanked file name may add error reports, since the engine can
  // go on to use that name.
  return {
      {"EXIST", "says the file is missing", answer(1, "35"), false},
      {"OAHOR01", "cannot create", answer(6, "99"), false},
      {"SCONA02", "catalog locked", [](int, void** argv) { std::memcpy(argv[3], "0000084", 7); return 0; }, false},
      {"Sconr995", "blanks the file name", [](int, void** argv) { std::memset(argv[2], ' ', 44); return 0; }, true},
      {"Smena04", "log store fails", [](int, void**) { return 1; }, false},
      {"Sconr974", "overwrites the whole log record", [](int, void** argv) { std::memset(argv[1], 'Z', 325); return 9; }, false},
      {"QUITA", "fills its whole text", [](int, void** argv) { std::memset(argv[1], 'Q', 4096); return -1; }, false},
      {"REMOVE", "cannot remove", answer(1, "35"), false},
  };
}

// Follows the pattern of the record-manager test, with calls counted per service program. A
// scenario that never calls the program gives a count of 0 and is skipped, so the hits are summed
// over all scenarios before being checked.
TEST(ServiceFaults, EveryCallOfEveryServiceFailsInTurn) {
  size_t runs = 0;
  for (const ProgramFault& pf : programFaults()) {
    size_t faultsHit = 0;
    for (const Scenario& scenario : scenarios()) {
      ScenarioRun clean(scenario);
      clean.play(clean.scripted);
      const size_t calls = clean.scripted.count(Event::program, pf.program);
      // Later runs are compared with this count and not with zero, so reports that belong to the
      // scenario itself are allowed.
      const size_t cleanReports = clean.reports();
      oahoa_release_all();
      for (uint64_t n = 1; n <= calls; ++n) {
        const std::string label = std::string(pf.program) + " " + pf.what + ", " + scenario.name + ", call " +
                                  std::to_string(n);
        ScenarioRun run(scenario);
        size_t hit = 0;
        // Has to be set before play. Mode::once confines the fault to the N-th call, so the
        // recovery call needs no repair step.
        run.scripted.failProgramCall(
            pf.program, n,
            [&](int argc, void** argv) {
              ++hit;
              return pf.action(argc, argv);
            },
            Mode::once);
        // The step statuses are not looked at here; the checks are on buffers, reports and the
        // recovery call.
        run.play(run.scripted);
        ++runs;
        faultsHit += hit;
        // The calls before the N-th are those of the clean run, so the N-th comes.
        EXPECT_EQ(hit, 1u) << label;
        EXPECT_TRUE(run.canariesIntact()) << label;
        EXPECT_FALSE(run.scripted.stopped()) << label;
        if (!pf.reportsAllowed) {
          EXPECT_EQ(run.reports(), cleanReports) << label;
        }
        run.scripted.filesMustExist = false;
        EXPECT_EQ(run.call({scenario.steps[0].entry, "00005", "0000", "000"}), "0000000") << label;
        EXPECT_TRUE(run.canariesIntact()) << label;
        // Released inside the loop, while the run and its bound table still exist.
        oahoa_release_all();
      }
    }
    // A program no scenario calls would test nothing: its name must be what the engine calls.
    EXPECT_GT(faultsHit, 0u) << pf.program << " (" << pf.what << ") was never called in any scenario";
  }
  std::printf("service faults: %zu runs\n", runs);
  // This test has no fixture, so it does the release and the null bind itself.
  oahoa_release_all();
  oahoa_bind_platform(nullptr);
}

}  // namespace
}  // namespace oahoa::testing
