// Library preload before a creation: the platform's two lists loaded in list
// order right before the creation service, on every creation and only then,
// whatever the loads return; the default platform's lists for a platform without any.
#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

// This library is loaded ahead of the catalog lookup, so it appears in the load lists whether or
// not a creation follows.
constexpr std::string_view kSystemServices = "corebase-01.dll";

// The lists the scripted platform gives: the engine loads whatever the platform
// in force lists (the default platform's own names are pinned beside it).
const std::vector<std::string> kFullList = {"first-01.dll", "second-02.dll", "own-03.dll", "own-04.dll",
                                            "last-05.dll"};
const std::vector<std::string> kModulePair = {"own-03.dll", "own-04.dll"};

// The list is held by reference, so the vector behind a row has to outlive it.
struct PreloadRow {
  const char* entry;
  const std::vector<std::string>& libraries;
};

// Two entry points load the full list and one only the pair, which is also contained in the full
// list as its third and fourth names.
const std::vector<PreloadRow> kPreloaders = {
    {"OAHOA32", kFullList},
    {"OAHOA53", kFullList},
    {"OAHOA27", kModulePair},
};

class LibraryPreload : public EntryPointTest {
 protected:
  // The lists are set after the base class has done its own setup, and tests that need other lists
  // replace them later.
  void SetUp() override {
    EntryPointTest::SetUp();
    platform.preloadLists = {{OAHOA_PRELOAD_FULL_LIST, kFullList}, {OAHOA_PRELOAD_MODULE_PAIR, kModulePair}};
  }
  // Loads are collected in the order they were requested. A library that fails to load is listed
  // too, which the test with missing libraries depends on.
  std::vector<std::string> loads() const {
    std::vector<std::string> out;
    for (const Event& e : platform.events())
      if (e.kind == Event::load) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> trace() const {
    return platform.eventNames({Event::load, Event::program, Event::release, Event::manager});
  }
  void removeFileOf(std::string_view entry) { platform.removeFile(fileNameFor(*findEntry(entry))); }
};

// The list has to come after EXIST, which finds that a creation is needed, and directly before
// OAHOR01. The library loaded for the lookup stands apart from it at the very start.
TEST_F(LibraryPreload, MissingFileLoadsTheListInOrderRightBeforeTheCreation) {
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");

    std::vector<std::string> expected = {"load:corebase-01.dll", "program:SCONA02", "program:Sconr995",
                                         "release:sconr995", "program:EXIST"};
    for (const std::string& library : row.libraries) expected.push_back("load:" + library);
    for (const char* tail : {"program:OAHOR01", "release:OAHOR01", "manager:0", "manager:5", "program:Sconr974",
                             "program:Smena04"})
      expected.push_back(tail);
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(caller(row.entry).status(), "0000000");
  }
}

TEST_F(LibraryPreload, ExistingFileOrNoCreationMeansOnlyTheLookupLoad) {
  for (const PreloadRow& row : kPreloaders) {
    // "000" and "00p" both mean zero and run the existence check, which finds the file; the other
    // three modes skip the check. Neither path reaches a creation.
    for (const char* mode : {"000", "00p", "00r", "00q", "002"}) {
      SCOPED_TRACE(std::string(row.entry) + " mode " + mode);
      platform.clearEvents();
      call(row.entry, "00005", "0000", mode);
      EXPECT_EQ(loads(), std::vector<std::string>{std::string(kSystemServices)});
      EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 0u);
      // The close makes the next mode start with a fresh open. Without it the following call would
      // find the file open and do no lookup, so the expected single load would be absent.
      call(row.entry, "00001", "0000", "000");
    }
  }
  // A missing file opened in a non-zero mode is not created, so nothing is loaded.
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "00r");
    EXPECT_EQ(loads(), std::vector<std::string>{std::string(kSystemServices)});
  }
}

TEST_F(LibraryPreload, LibrariesThatDoNotLoadDoNotStopTheCreation) {
  // Four of the five names are made to fail, leaving only "second-02.dll". Both names of the pair
  // are among the four, so OAHOA27 is tested with no preload succeeding at all.
  for (size_t i : {0u, 2u, 3u, 4u}) platform.missingLibraries.insert(kFullList[i]);
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");
    // Each name is still tried after an earlier one failed: 1 + 5 = 6 requests for the full list
    // and 1 + 2 = 3 for the pair.
    EXPECT_EQ(loads().size(), 1 + row.libraries.size());
    EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
    EXPECT_EQ(platform.managerCalls(0).size(), 1u);
    EXPECT_TRUE(platform.hasFile(fileNameFor(*findEntry(row.entry))));
    EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  }
}

// Removing the file and closing it at the end of each round forces a new creation every time. A
// list remembered as already loaded would show as a single load in the second round.
TEST_F(LibraryPreload, EveryCreationLoadsTheListAgain) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    removeFileOf("OAHOA32");
    platform.clearEvents();
    call("OAHOA32", "00005", "0000", "000");
    std::vector<std::string> expected = {std::string(kSystemServices)};
    expected.insert(expected.end(), kFullList.begin(), kFullList.end());
    EXPECT_EQ(loads(), expected);
    call("OAHOA32", "00001", "0000", "000");
  }
}

TEST_F(LibraryPreload, RefusedCreationAfterThePreloadEndsTheAccess) {
  // "07" in the seventh argument refuses the creation. By then the libraries have been requested,
  // but the file is not opened, the service is not released and the caller gets status 12.
  platform.setProgram("OAHOR01", [](int, void** argv) {
    std::memcpy(argv[6], "07", 2);
    return 0;
  });
  removeFileOf("OAHOA53");
  call("OAHOA53", "00005", "0000", "000");
  EXPECT_EQ(loads().size(), 1 + kFullList.size());
  EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
  EXPECT_EQ(platform.count(Event::release, "OAHOR01"), 0u);
  EXPECT_EQ(platform.managerCalls().size(), 0u);
  EXPECT_EQ(caller("OAHOA53").status(), "0000012");
}

TEST_F(LibraryPreload, NoOtherEntryPointLoadsAnythingBeforeItsCreation) {
  for (const EntryPointSettings& settings : kEntryTable) {
    // The entry points that do preload are skipped, since the tests above cover them; the rest of
    // the table is checked in a zero and a non-zero mode.
    if (std::any_of(kPreloaders.begin(), kPreloaders.end(),
                    [&](const PreloadRow& r) { return std::string_view(r.entry) == settings.entryName; }))
      continue;
    SCOPED_TRACE(settings.entryName);
    platform.removeFile(fileNameFor(settings));
    for (const char* mode : {"000", "00q"}) {
      platform.clearEvents();
      // Loads are compared with the number of lookups actually made instead of a fixed figure, so
      // the check does not depend on how often an entry point looks up the catalog.
      call(settings.entryName, "00005", "0000", mode);
      // One load per catalog lookup, nothing else.
      EXPECT_EQ(loads().size(), platform.count(Event::program, "SCONA02"));
      for (const std::string& name : loads()) EXPECT_EQ(name, kSystemServices);
      call(settings.entryName, "00001", "0000", "000");
    }
  }
}

// A platform that gives no lists of its own gets the default platform's: one of
// an older version, one whose field is NULL, one that answers -1.
TEST_F(LibraryPreload, APlatformWithoutListsLoadsTheDefaultPlatformsLists) {
  const oahoa_platform* base = oahoa_default_platform();
  if (base == nullptr) GTEST_SKIP() << "built without a default platform";
  // The platform returns the number of names and sets the pointer to them. A count of zero or
  // below gives an empty vector, and the pointer is not read.
  auto defaultList = [&](int list) {
    const char* const* names = nullptr;
    const int n = base->preload_list(base->host, list, &names);
    return n > 0 ? std::vector<std::string>(names, names + n) : std::vector<std::string>{};
  };
  const std::vector<std::string> full = defaultList(OAHOA_PRELOAD_FULL_LIST);
  const std::vector<std::string> pair = defaultList(OAHOA_PRELOAD_MODULE_PAIR);
  // The rows refer to the two local vectors above, which therefore stay in scope for the whole
  // test.
  const std::vector<PreloadRow> rows = {{"OAHOA32", full}, {"OAHOA27", pair}};
  ASSERT_EQ(rows[0].libraries.size(), 53u);
  ASSERT_EQ(rows[1].libraries.size(), 2u);

  oahoa_platform answersMinusOne = platform.table();
  oahoa_platform nullField = answersMinusOne;
  nullField.preload_list = nullptr;
  oahoa_platform version2 = answersMinusOne;
  // Only the version number changes here and the function pointer stays filled in, so the engine
  // has to go by the version and not just by whether the field is NULL.
  version2.version = 2;
  // With its lists cleared, the scripted platform answers -1 to a request for one. This is the
  // third case.
  platform.preloadLists.clear();
  for (const oahoa_platform* t : {&version2, &nullField, &answersMinusOne}) {
    SCOPED_TRACE(t == &version2 ? "version 2" : t == &nullField ? "NULL field" : "answers -1");
    ASSERT_EQ(oahoa_bind_platform(t), 0);
    for (const PreloadRow& row : rows) {
      SCOPED_TRACE(row.entry);
      removeFileOf(row.entry);
      platform.clearEvents();
      call(row.entry, "00005", "0000", "000");
      std::vector<std::string> expected = {std::string(kSystemServices)};
      expected.insert(expected.end(), row.libraries.begin(), row.libraries.end());
      EXPECT_EQ(loads(), expected);
      call(row.entry, "00001", "0000", "000");
    }
  }
}

// A list that is present but empty is a valid answer and is not replaced by the default
// platform's, unlike the -1 in the test above. The creation goes ahead with no preload.
TEST_F(LibraryPreload, AnEmptyListLoadsNothingButTheLookup) {
  platform.preloadLists = {{OAHOA_PRELOAD_FULL_LIST, {}}, {OAHOA_PRELOAD_MODULE_PAIR, {}}};
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");
    EXPECT_EQ(loads(), std::vector<std::string>{std::string(kSystemServices)});
    EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
  }
}

}  // namespace
}  // namespace oahoa::testing
