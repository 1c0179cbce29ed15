// Library preload before a creation: the two lists and their fixed
// positions, the loads in list order right before the creation service, on
// every creation and only then, whatever the loads return.
#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry_fixture.h"
#include "entry_table/entry_table.h"

namespace oahoa::testing {
namespace {

constexpr std::string_view kSystemServices = "corebase-01.dll";

// The libraries a creation loads, in load order, written out here rather than
// taken from the table under test.
const std::vector<std::string> kFullList = {
    "corebase-01.dll", "module-02.dll",  "module-03.dll",  "module-04.dll", "module-05.dll", "module-06.dll",
    "module-07.dll",   "module-08.dll",  "module-09.dll",  "module-10.dll", "module-11.dll", "module-12.dll",
    "module-13.dll",   "module-14.dll",  "module-15.dll",  "module-16.dll", "module-17.dll", "module-18.dll",
    "oahoa-sav1.dll",  "oahoa-sav2.dll", "module-21.dll",  "module-22.dll", "module-23.dll", "module-24.dll",
    "module-25.dll",   "module-26.dll",  "module-27.dll",  "module-28.dll", "module-29.dll", "module-30.dll",
    "module-31.dll",   "module-32.dll",  "module-33.dll",  "module-34.dll", "module-35.dll", "module-36.dll",
    "module-37.dll",   "module-38.dll",  "module-39.dll",  "module-40.dll", "module-41.dll", "module-42.dll",
    "module-43.dll",   "module-44.dll",  "module-45.dll",  "module-46.dll", "module-47.dll", "module-48.dll",
    "module-49.dll",   "module-50.dll",  "module-51.dll",  "module-52.dll", "module-53.dll",
};
const std::vector<std::string> kModulePair = {"oahoa-sav1.dll", "oahoa-sav2.dll"};

std::vector<std::string> names(std::span<const char* const> list) { return {list.begin(), list.end()}; }

struct PreloadRow {
  const char* entry;
  const std::vector<std::string>& libraries;
};

const std::vector<PreloadRow> kPreloaders = {
    {"OAHOA32", kFullList},
    {"OAHOA53", kFullList},
    {"OAHOA27", kModulePair},
};

class LibraryPreload : public EntryPointTest {
 protected:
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

TEST_F(LibraryPreload, ListsAreTheDeployedNamesInLoadOrder) {
  EXPECT_EQ(names(preloadList(Preload::fullList)), kFullList);
  EXPECT_EQ(names(preloadList(Preload::modulePair)), kModulePair);
  EXPECT_TRUE(preloadList(Preload::none).empty());

  // The fixed positions: 1 the system services, 19 and 20 this library's module.
  ASSERT_EQ(kFullList.size(), 53u);
  EXPECT_EQ(kFullList[0], kSystemServices);
  EXPECT_EQ(std::vector<std::string>(kFullList.begin() + 18, kFullList.begin() + 20), kModulePair);
  for (const std::string& name : kFullList) {
    SCOPED_TRACE(name);
    EXPECT_GE(name.size(), 7u);
    EXPECT_LE(name.size(), 29u);
    EXPECT_TRUE(name.ends_with(".dll"));
  }
  EXPECT_EQ(std::set<std::string>(kFullList.begin(), kFullList.end()).size(), kFullList.size());
}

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
    for (const char* mode : {"000", "00p", "00r", "00q", "002"}) {
      SCOPED_TRACE(std::string(row.entry) + " mode " + mode);
      platform.clearEvents();
      call(row.entry, "00005", "0000", mode);
      EXPECT_EQ(loads(), std::vector<std::string>{std::string(kSystemServices)});
      EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 0u);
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
  for (size_t i : {0u, 1u, 18u, 19u, 52u}) platform.missingLibraries.insert(kFullList[i]);
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");
    EXPECT_EQ(loads().size(), 1 + row.libraries.size());
    EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
    EXPECT_EQ(platform.managerCalls(0).size(), 1u);
    EXPECT_TRUE(platform.hasFile(fileNameFor(*findEntry(row.entry))));
    EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  }
}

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
  platform.setProgram("OAHOR01", [](int, void** argv) {
    std::memcpy(argv[6], "07", 2);
    return 0;
  });
  removeFileOf("OAHOA53");
  call("OAHOA53", "00005", "0000", "000");
  EXPECT_EQ(loads().size(), 54u);
  EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
  EXPECT_EQ(platform.count(Event::release, "OAHOR01"), 0u);
  EXPECT_EQ(platform.managerCalls().size(), 0u);
  EXPECT_EQ(caller("OAHOA53").status(), "0000012");
}

TEST_F(LibraryPreload, NoOtherEntryPointLoadsAnythingBeforeItsCreation) {
  for (const EntryPointSettings& settings : kEntryTable) {
    if (std::any_of(kPreloaders.begin(), kPreloaders.end(),
                    [&](const PreloadRow& r) { return std::string_view(r.entry) == settings.entryName; }))
      continue;
    SCOPED_TRACE(settings.entryName);
    platform.removeFile(fileNameFor(settings));
    for (const char* mode : {"000", "00q"}) {
      platform.clearEvents();
      call(settings.entryName, "00005", "0000", mode);
      // One load per catalog lookup, nothing else.
      EXPECT_EQ(loads().size(), platform.count(Event::program, "SCONA02"));
      for (const std::string& name : loads()) EXPECT_EQ(name, kSystemServices);
      call(settings.entryName, "00001", "0000", "000");
    }
  }
}

}  // namespace
}  // namespace oahoa::testing
