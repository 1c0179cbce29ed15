// Which storage engine serves a file: the data root's settings for new files,
// the file's own first bytes for existing ones, a clear error for bad settings.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "../src/root_settings.h"
#include "support.h"

namespace recman_test {
namespace {

const FileDescription kDescription{16, 4096, {{{1, 4, 0}}}};

void writeSettings(const std::string& root, const std::string& text) {
  std::ofstream(root + "/data/" + rootSettingsFileName(), std::ios::trunc) << text;
}

TEST(RootSettingsText, ParsesKeyValueLinesAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* backend;
  } cases[] = {
      {"", true, ""},
      {"# only a comment\n\n", true, ""},
      {"backend = lmdb\n", true, "lmdb"},
      {"  BACKEND=sqlite  \r\n", true, "sqlite"},
      {"connection = host=/tmp dbname=x\nbackend = postgresql", true, "postgresql"},
      {"backend\n", false, ""},
      {"= lmdb\n", false, ""},
  };
  for (const Case& c : cases) {
    oahoa::recman::detail::RootSettings s;
    std::string bad;
    EXPECT_EQ(oahoa::recman::detail::parseRootSettings(c.text, &s, &bad), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s.get("backend"), c.backend) << c.text;
    }
  }
  oahoa::recman::detail::RootSettings s;
  ASSERT_TRUE(oahoa::recman::detail::parseRootSettings("connection = host=/tmp dbname=x\n", &s, nullptr));
  EXPECT_EQ(s.get("connection"), "host=/tmp dbname=x");
}

// The settings are looked at on every open: each look sees the file as it is
// now, and a link at its name is refused however the file was seen before.
TEST_F(RecmanTest, RootSettingsAreSeenAsTheFileIsNow) {
  SKIP_ON_SERVER("the test's own settings name the server");
  const std::string path = root_ + "/data/" + rootSettingsFileName();
  const std::string elsewhere = root_ + "/elsewhere.conf";
  std::ofstream(elsewhere) << "backend = lmdb\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    bool ok;
    const char* backend;
  } steps[] = {
      {"no file", [&] { ::unlink(path.c_str()); }, true, ""},
      {"written", [&] { writeSettings(root_, "backend = lmdb\n"); }, true, "lmdb"},
      {"looked at again", [] {}, true, "lmdb"},
      {"replaced by a link", [&] { ::unlink(path.c_str()); ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); },
       false, ""},
      {"the link looked at again", [] {}, false, ""},
      {"a file again, not a setting", [&] { ::unlink(path.c_str()); writeSettings(root_, "backend\n"); }, false, ""},
      {"removed", [&] { ::unlink(path.c_str()); }, true, ""},
  };
  for (const Step& step : steps) {
    step.change();
    oahoa::recman::detail::RootSettings settings;
    std::string problem;
    EXPECT_EQ(oahoa::recman::detail::rootSettings(&settings, &problem), step.ok) << step.what;
    EXPECT_EQ(settings.get("backend"), step.backend) << step.what;
    EXPECT_EQ(problem.empty(), step.ok) << step.what << ": " << problem;
  }
}

TEST_F(RecmanTest, NewFilesFollowTheRootsSettingAndExistingOnesTheirOwnEngine) {
  // An engine this build lacks: nothing is made, and the creation says so.
  writeSettings(root_, "backend = no-such-engine\n");
  EXPECT_EQ(createFile("A.DAT", kDescription, false), kIoError);
  EXPECT_FALSE(fileExists("A.DAT"));
  writeSettings(root_, "this is not a setting\n");
  EXPECT_EQ(createFile("A.DAT", kDescription, false), kIoError);

  // The default engine, named or not.
  writeSettings(root_, "backend = " + storageEngineNames().front() + "\n");
  ASSERT_EQ(createFile("A.DAT", kDescription, false), kOk);
  EXPECT_EQ(storageEngineOf("A.DAT"), storageEngineNames().front());

  // A file made earlier keeps being served by its own engine whatever the
  // root says now.
  writeSettings(root_, "backend = no-such-engine\n");
  Handle h;
  ASSERT_EQ(h.open("A.DAT"), kOk);
  EXPECT_EQ(h.insert(rec("0001", 16)), kOk);
  EXPECT_EQ(h.close(), kOk);
  uint64_t n = 0;
  EXPECT_EQ(statFile("A.DAT", nullptr, &n), kOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(removeFile("A.DAT"), kOk);
  EXPECT_EQ(storageEngineOf("A.DAT"), "");
}

TEST_F(RecmanTest, AFileNoEngineRecognisesIsNotADataFile) {
  SKIP_ON_SERVER("a foreign file on disk is told by its bytes");
  std::ofstream(root_ + "/data/junk.dat") << std::string(8192, 'x');
  Handle h;
  EXPECT_EQ(h.open("JUNK.DAT"), kNotADataFile);
}

}  // namespace
}  // namespace recman_test
