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

namespace oahoa::testing {
namespace {

constexpr std::string_view kSystemServices = "corebase-01.dll";

std::vector<std::string> names(std::span<const char* const> list) { return {list.begin(), list.end()}; }

struct PreloadRow {
  const char* entry;
  Preload list;
  size_t count;
};

const std::vector<PreloadRow> kPreloaders = {
    {"OAHOA32", Preload::fullList, 53},
    {"OAHOA53", Preload::fullList, 53},
    {"OAHOA27", Preload::modulePair, 2},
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

TEST_F(LibraryPreload, ListsHaveTheirFixedPositionsAndDistinctNames) {
  const std::vector<std::string> full = names(preloadList(Preload::fullList));
  ASSERT_EQ(full.size(), 53u);
  EXPECT_EQ(full[0], kSystemServices);
  for (size_t i : {18u, 19u}) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(full[i].size(), 14u);
    EXPECT_TRUE(full[i].ends_with(".dll"));
  }
  for (const std::string& name : full) {
    SCOPED_TRACE(name);
    EXPECT_GE(name.size(), 7u);
    EXPECT_LE(name.size(), 29u);
    EXPECT_TRUE(name.ends_with(".dll"));
  }
  EXPECT_EQ(std::set<std::string>(full.begin(), full.end()).size(), full.size());

  const std::vector<std::string> pair = names(preloadList(Preload::modulePair));
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0], full[18]);
  EXPECT_EQ(pair[1], full[19]);
  EXPECT_NE(pair[0], pair[1]);

  EXPECT_TRUE(preloadList(Preload::none).empty());
}

TEST_F(LibraryPreload, MissingFileLoadsTheListInOrderRightBeforeTheCreation) {
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");

    std::vector<std::string> expected = {"load:corebase-01.dll", "program:SCONA02", "program:Sconr995",
                                         "release:sconr995", "program:EXIST"};
    for (const char* library : preloadList(row.list)) expected.push_back(std::string("load:") + library);
    for (const char* tail : {"program:OAHOR01", "release:OAHOR01", "manager:0", "manager:5", "program:Sconr974",
                             "program:Smena04"})
      expected.push_back(tail);
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(loads().size(), 1 + row.count);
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
  const std::vector<std::string> full = names(preloadList(Preload::fullList));
  for (size_t i : {0u, 1u, 18u, 19u, 52u}) platform.missingLibraries.insert(full[i]);
  for (const PreloadRow& row : kPreloaders) {
    SCOPED_TRACE(row.entry);
    removeFileOf(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "000");
    EXPECT_EQ(loads().size(), 1 + row.count);
    EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 1u);
    EXPECT_EQ(platform.managerCalls(0).size(), 1u);
    EXPECT_TRUE(platform.hasFile(fileNameFor(*findEntry(row.entry))));
    EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  }
}

TEST_F(LibraryPreload, EveryCreationLoadsTheListAgain) {
  const std::vector<std::string> full = names(preloadList(Preload::fullList));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    removeFileOf("OAHOA32");
    platform.clearEvents();
    call("OAHOA32", "00005", "0000", "000");
    std::vector<std::string> expected = {std::string(kSystemServices)};
    expected.insert(expected.end(), full.begin(), full.end());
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
  for (const EntryPointSpec& spec : kEntryTable) {
    if (std::any_of(kPreloaders.begin(), kPreloaders.end(),
                    [&](const PreloadRow& r) { return std::string_view(r.entry) == spec.entryName; }))
      continue;
    SCOPED_TRACE(spec.entryName);
    platform.removeFile(fileNameFor(spec));
    for (const char* mode : {"000", "00q"}) {
      platform.clearEvents();
      call(spec.entryName, "00005", "0000", mode);
      // One load per catalog lookup, nothing else.
      EXPECT_EQ(loads().size(), platform.count(Event::program, "SCONA02"));
      for (const std::string& name : loads()) EXPECT_EQ(name, kSystemServices);
      call(spec.entryName, "00001", "0000", "000");
    }
  }
}

}  // namespace
}  // namespace oahoa::testing
