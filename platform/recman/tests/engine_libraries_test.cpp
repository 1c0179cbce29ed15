// Which storage engines' libraries a process holds: none at start, and then
// only those of the engines whose files it opens or makes. This program is
// linked to neither library, as a COBOL job is.
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "oahoa/recman.h"

namespace {

using namespace oahoa::recman;

bool loaded(const std::string& soname) {
  struct Look {
    const std::string* name;
    bool found;
  } look{&soname, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* l = static_cast<Look*>(data);
        if (std::string(info->dlpi_name).find(*l->name) != std::string::npos) l->found = true;
        return 0;
      },
      &look);
  return look.found;
}

// A data root of its own under the temporary directory, set as OAHOA_DATA.
std::string freshRoot(const std::string& settings) {
  char pattern[] = "/tmp/oahoa-libraries-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  if (!settings.empty()) std::ofstream(root + "/" + rootSettingsFileName()) << settings;
  ::setenv("OAHOA_DATA", root.c_str(), 1);
  return root;
}

const FileDescription kDescription{16, 4096, {{{1, 4, 0}}}};

TEST(EngineLibraries, AProcessLoadsOnlyTheLibrariesOfTheEnginesItsFilesUse) {
  EXPECT_FALSE(loaded("libsqlite3.so")) << "at start";
  EXPECT_FALSE(loaded("liblmdb.so")) << "at start";
  std::vector<std::string> roots;
  uint64_t records = 1;
  const std::vector<std::string> engines = storageEngineNames();
  if (std::find(engines.begin(), engines.end(), "lmdb") != engines.end()) {
    roots.push_back(freshRoot("backend = lmdb\n"));
    ASSERT_EQ(createFile("A.DAT", kDescription, false), kOk);
    ASSERT_EQ(statFile("A.DAT", nullptr, &records), kOk);
    EXPECT_EQ(records, 0u);
    EXPECT_TRUE(loaded("liblmdb.so"));
    EXPECT_FALSE(loaded("libsqlite3.so")) << "a job on an LMDB root";
  }
  roots.push_back(freshRoot(""));
  ASSERT_EQ(createFile("A.DAT", kDescription, false), kOk);
  records = 1;
  ASSERT_EQ(statFile("A.DAT", nullptr, &records), kOk);
  EXPECT_EQ(records, 0u);
  EXPECT_TRUE(loaded("libsqlite3.so"));
  for (const std::string& root : roots) std::filesystem::remove_all(root);
}

}  // namespace
