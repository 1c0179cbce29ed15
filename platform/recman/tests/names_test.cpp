// File names of the record manager: the data root, drive letters, letter
// case, relative and absolute names, and names that would leave the root.
#include <stdlib.h>
#include <sys/stat.h>

#include "support.h"

namespace recman_test {
namespace {

// Checks how names given by callers turn into paths under the data root, first through resolvePath
// alone and then through the calls that create, find, open and remove files. The table pairs a
// name with its expected status and path; the later tests apply the same rules to real files and
// look at the disk with stat.
TEST_F(RecmanTest, NamesResolveUnderTheDataRoot) {
  std::string root = dataRoot();
  EXPECT_EQ(root, root_ + "/data");
  struct Case {
    std::string name;
    int status;
    std::string path;  // "" for refused names; "=" + text for a path outside the root
  } cases[] = {
      {"C:\\VORN\\Corebase\\Temp\\X.DAT", kOk, "/c/vorn/corebase/temp/x.dat"},
      {"c:\\vorn\\COREBASE\\temp\\x.dat", kOk, "/c/vorn/corebase/temp/x.dat"},
      {"D:DATA\\A.DAT", kOk, "/d/data/a.dat"},
      {fileName("work\\Sub/File.Dat"), kOk, "/work/sub/file.dat"},
      {std::string("plain.dat\0\0\0  ", 14), kOk, "/plain.dat"},
      {"a/./b/../c.dat", kOk, "/a/c.dat"},
      // Absolute names stand as given, inside the data root only.
      {root + "/Abs/./File.DAT", kOk, "=" + root + "/Abs/File.DAT"},
      {"/tmp/Abs/File.DAT", kBadFileName, ""},
      {root + "/../outside.dat", kBadFileName, ""},
      {root + "x/file.dat", kBadFileName, ""},
      {root, kBadFileName, ""},
      {"..\\outside.dat", kBadFileName, ""},
      {"C:\\..\\..\\etc\\passwd", kBadFileName, ""},
      {"a/../../b", kBadFileName, ""},
      {fileName(""), kBadFileName, ""},
      {std::string(44, '\0'), kBadFileName, ""},
      {".", kBadFileName, ""},
      // Only the first 44 bytes name the file.
      {std::string(44, 'n') + "/../../escape", kOk, "/" + std::string(44, 'n')},
  };
  for (const Case& c : cases) {
    std::string path = "untouched";
    // A bad name has to be told by the status alone, so the path is compared just for accepted
    // names.
    EXPECT_EQ(resolvePath(c.name, &path), c.status) << c.name;
    if (c.status != kOk) continue;
    // The "=" row expects its own letter case back, while the other accepted names come out in
    // lower case: "D:DATA\A.DAT" gives root + "/d/data/a.dat".
    if (c.path[0] == '=') EXPECT_EQ(path, c.path.substr(1)) << c.name;
    else EXPECT_EQ(path, root + c.path) << c.name;
  }
}


TEST_F(RecmanTest, DifferentlyCasedNamesAreOneFile) {
  FileDescription description{16, 512, {{{1, 4, 0}}}};
  ASSERT_EQ(createFile("C:\\Vorn\\Temp\\Work.DAT", description, false), kOk);
  EXPECT_TRUE(fileExists("c:\\VORN\\temp\\work.dat"));
  // With replacement off, kFileExists shows that the other spelling reached the file made above.
  EXPECT_EQ(createFile("C:\\VORN\\TEMP\\WORK.DAT", description, false), kFileExists);
  Handle h;
  ASSERT_EQ(h.open("c:\\vorn\\temp\\WORK.dat"), kOk);
  EXPECT_EQ(h.close(), kOk);
  struct stat st;
  if (!onServer()) {
    EXPECT_EQ(::stat((dataRoot() + "/c/vorn/temp/work.dat").c_str(), &st), 0);
  }

  EXPECT_EQ(removeFile("C:\\VORN\\TEMP\\WORK.DAT"), kOk);
  EXPECT_FALSE(fileExists("c:\\vorn\\temp\\work.dat"));
  // Removal has to take the side files along with the data file.
  for (const char* side : {"-wal", "-shm", ".lck"})
    EXPECT_NE(::stat((dataRoot() + "/c/vorn/temp/work.dat" + side).c_str(), &st), 0) << side;
  EXPECT_EQ(removeFile("C:\\VORN\\TEMP\\WORK.DAT"), kFileNotFound);
  // A name that leaves the root is answered as a bad name, not as a missing file.
  EXPECT_EQ(removeFile("..\\x"), kBadFileName);
  EXPECT_EQ(h.open("c:\\vorn\\temp\\work.dat"), kFileNotFound);
  EXPECT_EQ(createFile("../x.dat", description, true), kBadFileName);
}

TEST_F(RecmanTest, AbsoluteNamesWorkInsideTheRootAndAreRefusedOutside) {
  FileDescription description{16, 512, {{{1, 4, 0}}}};
  // root_ is the directory above the data root, so this name misses the root by one level.
  EXPECT_EQ(createFile(root_ + "/x.dat", description, true), kBadFileName);
  // The test does not make sub/dir first; create has to succeed without it.
  EXPECT_EQ(createFile(dataRoot() + "/sub/dir/x.dat", description, true), kOk);
  Handle h;
  EXPECT_EQ(h.open(dataRoot() + "/sub/dir/x.dat"), kOk);
  EXPECT_EQ(h.close(), kOk);
  EXPECT_EQ(h.open(root_ + "/x.dat"), kBadFileName);
  struct stat st;
  // The refused create must not have left a file behind.
  EXPECT_NE(::stat((root_ + "/x.dat").c_str(), &st), 0);
}

}  // namespace
}  // namespace recman_test
