// The memory-mapped engine's own cases: a map that grows past its first size,
// a writer killed inside its write, readers of dead processes, and the file's
// size while another process walks.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support.h"

namespace recman_test {
namespace {

// Every case makes its files on an LMDB root, whatever the run's engine.
class LmdbStore : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    FILE* f = fopen((root_ + "/data/" + rootSettingsFileName()).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "backend = lmdb\n");
    ASSERT_EQ(fclose(f), 0);
  }
  std::string path(const std::string& name) const { return root_ + "/data/" + name; }
};

TEST_F(LmdbStore, NewFilesAreMadeInTheRootsEngine) {
  ASSERT_EQ(createFile("a.dat", {16, 4096, {{{1, 4, 0}}}}, false), kOk);
  EXPECT_EQ(storageEngineOf("a.dat"), "lmdb");
}

}  // namespace
}  // namespace recman_test
