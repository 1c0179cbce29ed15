// The default platform's preload lists: the deployed library names, pinned
// here as literals, and the fixed positions a deployment's own names must keep.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "oahoa/default_platform.h"

namespace {

// The count is the return value and the names come back through the out pointer. A count of zero
// or less gives an empty vector, so `names` is read only when there is something to copy. A
// negative count also fails the check here.
std::vector<std::string> listed(int list) {
  const oahoa_platform* p = oahoa_default_platform_get();
  const char* const* names = nullptr;
  const int n = p->preload_list(p->host, list, &names);
  EXPECT_GE(n, 0);
  return n > 0 ? std::vector<std::string>(names, names + n) : std::vector<std::string>{};
}

// Vectors compare element by element, so a name added, dropped or moved fails the test. A name put
// in ahead of the pair also shifts it off its fixed positions.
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

TEST(PreloadLists, AreTheDeployedNamesInLoadOrder) {
  EXPECT_EQ(oahoa_default_platform_get()->version, static_cast<uint32_t>(OAHOA_PLATFORM_VERSION));
  EXPECT_EQ(listed(OAHOA_PRELOAD_FULL_LIST), kFullList);
  EXPECT_EQ(listed(OAHOA_PRELOAD_MODULE_PAIR), kModulePair);
  // Numbers that name no list must answer a count of exactly 0, since listed() already fails on a
  // negative one.
  for (int other : {0, 3, -1}) EXPECT_TRUE(listed(other).empty()) << other;
}

TEST(PreloadLists, KeepTheirFixedPositions) {
  const std::vector<std::string> full = listed(OAHOA_PRELOAD_FULL_LIST);
  // Asserted, because the indexes below would run past the end of a shorter vector.
  ASSERT_EQ(full.size(), 53u);
  // 1 is the system-services library every catalog lookup loads; 19 and 20 this library's module.
  EXPECT_EQ(full[0], "corebase-01.dll");
  // The range is half open: offsets 18 and 19 are the 19th and 20th names.
  EXPECT_EQ(std::vector<std::string>(full.begin() + 18, full.begin() + 20), listed(OAHOA_PRELOAD_MODULE_PAIR));
  // A set drops duplicates, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(full.begin(), full.end()).size(), full.size());
  for (const std::string& name : full) {
    SCOPED_TRACE(name);
    EXPECT_GE(name.size(), 7u);
    EXPECT_LE(name.size(), 29u);
    EXPECT_TRUE(name.ends_with(".dll"));
  }
}

}  // namespace
