// Symbolic and hard links in the data root (data, side, lock files, data directory,
// logs): no call writes through them, and nothing outside the root changes.
#include "safety_support.h"

namespace oahoa::reliability {
namespace {

// Each case builds a fresh data root, plants one link in it and then runs a short series of
// library calls in a child process. The parent takes a snapshot of the tree around the root after
// the link is planted and again after the child has ended, and drops the entries under the root
// itself. Whatever was created, changed or removed between the two is a failure. The child reports
// its statuses through a file, from which the parent checks that linked data files were refused.
// That file lies in the compared tree, so it is removed before the second snapshot.
const std::string kOutsideText = "an outside file that no call may change\n";

// Every entry under dir: its kind and its bytes (or a symbolic link's target).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // An error ends the walk without an exception, because the iterator then becomes the end
  // iterator; the map holds what was read until then.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    // The link test comes first because is_directory() and readFile follow links. A link would
    // otherwise be recorded as what it points to, and replacing it by a plain copy would go
    // unnoticed.
    if (std::filesystem::is_symlink(it->symlink_status()))
      out[p] = "link to " + std::filesystem::read_symlink(p, ec).string();
    else if (it->is_directory())
      out[p] = "directory";
    else
      out[p] = "file " + readFile(p);
  }
  return out;
}

// data is the resolved path of OAHOA47's file, to which the setups add suffixes such as -wal or
// .lck. outside is a sibling of root under the same base, so it stays in the snapshots.
struct Paths {
  std::string root, data, outside;
};

void replaceBySymlink(const std::string& path, const std::string& target) {
  // A path that does not exist is no error here. If the removal fails, create_symlink throws
  // because the name is still taken.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::create_symlink(target, path);
}

// Setups, each on a data root whose OAHOA47 file holds one record and whose logs exist.
void lockToOutside(Paths& p) { replaceBySymlink(p.data + ".lck", p.outside + "/target"); }
// Nothing ever creates "absent", so a call that opens the lock file for creation through the link
// would make it appear outside the root.
void lockDangling(Paths& p) { replaceBySymlink(p.data + ".lck", p.outside + "/absent"); }
void dataToOutside(Paths& p) {
  // The copies are made while the originals still exist, so the link leads to a complete data file
  // with its side files, not to an empty or broken one.
  for (const char* side : {"", "-wal", "-shm", "-lock"})
    if (std::filesystem::exists(p.data + side))
      std::filesystem::copy_file(p.data + side, p.outside + "/copy.dat" + side);
  // Names that this engine does not use are absent, and remove accepts that.
  for (const char* side : {"-wal", "-shm", "-lock", ".lck"}) std::filesystem::remove(p.data + side);
  replaceBySymlink(p.data, p.outside + "/copy.dat");
}
void walToOutside(Paths& p) {
  // No -shm file from the earlier calls stays beside the replaced -wal.
  std::filesystem::remove(p.data + "-shm");
  replaceBySymlink(p.data + "-wal", p.outside + "/target");
}
void shmToOutside(Paths& p) { replaceBySymlink(p.data + "-shm", p.outside + "/target"); }
void lmdbLockToOutside(Paths& p) { replaceBySymlink(p.data + "-lock", p.outside + "/target"); }
// Both names share one file, so a write to the lock file inside the root shows up as changed bytes
// under the outside name.
void lmdbLockHardLink(Paths& p) { std::filesystem::create_hard_link(p.data + "-lock", p.outside + "/hard.dat-lock"); }
void dataDirectoryOutside(Paths& p) {
  // "outside/.." is the base directory, so the real data directory ends up beside the root and is
  // still compared. The link leads to an empty directory, where any new file counts as created.
  std::filesystem::rename(p.root + "/data", p.outside + "/../moved-data");
  std::filesystem::create_symlink(p.outside + "/dir", p.root + "/data");
}
void usageLogToOutside(Paths& p) { replaceBySymlink(p.root + "/usage.log", p.outside + "/target"); }
void errorsLogToOutside(Paths& p) { replaceBySymlink(p.root + "/errors.log", p.outside + "/target"); }
void missingLogToOutside(Paths& p) { replaceBySymlink(p.root + "/missing-definitions.log", p.outside + "/target"); }
void dataHardLink(Paths& p) {
  // The side files are copied, not linked; the data file is the one file shared with the outside.
  for (const char* side : {"-wal", "-shm", "-lock"})
    if (std::filesystem::exists(p.data + side)) std::filesystem::copy_file(p.data + side, p.outside + "/hard.dat" + side);
  std::filesystem::create_hard_link(p.data, p.outside + "/hard.dat");
}
void lockHardLink(Paths& p) { std::filesystem::create_hard_link(p.data + ".lck", p.outside + "/hard.lck"); }

struct LinkCase {
  const char* what;
  void (*arrange)(Paths&);
  bool dataCallsRefused;  // the data calls must answer an error; for logs only the outside file counts
};

// The calls of one run, in a child process: an insert, a get equal, an invalid
// operation (errors.log) and an entry point without a definition
// (missing-definitions.log). Writes the statuses, one a line, to `report`.
[[noreturn]] void exercise(const std::string& report, const char* newKey) {
  // dprintf writes straight to the descriptor, so the statuses answered before a crash or a kill
  // are still in the report.
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> context = blankContext();
  std::string record = record47(newKey, 1);
  ::dprintf(out, "insert %s\n", call47(context, "00002", record).c_str());
  // The setup child stored this key before the link was planted, so a get equal would find it if
  // the file were opened.
  record = field("LINKOLD001", kRecord47);
  ::dprintf(out, "get-equal %s\n", call47(context, "00005", record).c_str());
  record = record47("LINKNEW002", 1);
  ::dprintf(out, "operation-99 %s\n", call47(context, "00099", record).c_str());
  // The status starts as "#######", so a call that never sets it can be told from one that
  // answers.
  std::string op = "00005", status = "#######", kn = "0000", mode = "000", short36 = field("K", 36);
  OAHOA07(context.data(), op.data(), short36.data(), status.data(), kn.data(), mode.data());
  ::dprintf(out, "undefined-entry %s\n", status.c_str());
  ::close(out);
  // _exit skips the exit handlers and the stream buffers that the child inherited from the test
  // process.
  _exit(0);
}

using Links = DataRootTest;

TEST_F(Links, NoCallWritesThroughALinkOrOutsideTheRoot) {
  const bool lmdb = engine() == "lmdb";
  const std::vector<LinkCase> sideCases =
      lmdb ? std::vector<LinkCase>{{"LMDB lock file symlink", lmdbLockToOutside, true},
                                   {"hard link to the LMDB lock file", lmdbLockHardLink, true}}
           : std::vector<LinkCase>{{"-wal symlink", walToOutside, true}, {"-shm symlink", shmToOutside, true}};
  std::vector<LinkCase> cases = {
      {"lock file symlink to an outside file", lockToOutside, true},
      {"dangling lock file symlink", lockDangling, true},
      {"data file symlink", dataToOutside, true},
      {"data directory symlink", dataDirectoryOutside, true},
      {"usage.log symlink", usageLogToOutside, false},
      {"errors.log symlink", errorsLogToOutside, false},
      {"missing-definitions.log symlink", missingLogToOutside, false},
      {"hard link to the data file", dataHardLink, true},
      {"hard link to the lock file", lockHardLink, true},
  };
  // The engine's own cases go in after the first three. The order has no effect on the results,
  // since each case starts from an empty base directory.
  cases.insert(cases.begin() + 3, sideCases.begin(), sideCases.end());
  const std::string report = base_ + "/statuses";
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root: one record in OAHOA47's file, every log present, OAHOA07 undefined.
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(oahoa(initWords()).ok());
    // Without its definition, the OAHOA07 call in exercise gets missing-definitions.log written,
    // which the check after the setup requires.
    ASSERT_TRUE(oahoa({"catalog", "remove", "OAHOA07"}).ok());
    // The first calls run in a child of their own, so files they open are closed when it exits and
    // are not inherited by the child that meets the link.
    const pid_t setup = ::fork();
    if (setup == 0) {
      std::vector<char> context = blankContext();
      std::string record = record47("LINKOLD001", 1);
      if (call47(context, "00002", record) != "0000000") _exit(1);
      exercise(base_ + "/setup-statuses", "LINKSET001");
    }
    ASSERT_EQ(waitChild(setup, 30).code, 0) << readFile(base_ + "/setup-statuses");
    for (const char* log : {"usage.log", "errors.log", "missing-definitions.log"})
      ASSERT_TRUE(std::filesystem::exists(root_ + "/" + log)) << log;

    Paths p{root_, pathOf(kFile47), base_ + "/outside"};
    std::filesystem::create_directories(p.outside + "/dir");
    std::ofstream(p.outside + "/target", std::ios::binary) << kOutsideText;
    c.arrange(p);
    // Taken after arrange, so the setup's own copies, links and moves belong to the expected
    // state.
    std::map<std::string, std::string> before = snapshot(base_);
    for (auto it = before.begin(); it != before.end();)
      it = it->first.rfind(root_, 0) == 0 ? before.erase(it) : std::next(it);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) exercise(report, "LINKNEW001");
    const Ended e = waitChild(child, 10);
    const std::string statuses = readFile(report);
    EXPECT_FALSE(e.timedOut || e.signal) << e.describe() << "\n" << statuses;
    // The report was not there at the first snapshot and would count as created outside the root.
    std::filesystem::remove(report);

    if (c.dataCallsRefused) {
      // Only a full success status is ruled out; which error is answered does not matter.
      EXPECT_EQ(statuses.find("insert 0000000"), std::string::npos) << "the insert went through:\n" << statuses;
      EXPECT_EQ(statuses.find("get-equal 0000000"), std::string::npos) << "the read went through:\n" << statuses;
    }
    std::map<std::string, std::string> after = snapshot(base_);
    for (auto it = after.begin(); it != after.end();)
      it = it->first.rfind(root_, 0) == 0 ? after.erase(it) : std::next(it);
    // This pass finds new and changed entries, the next one those that are gone. The sizes in the
    // message include the kind: the untouched target is "file " plus 40 bytes of text, so 45.
    for (const auto& [path, content] : after) {
      const auto was = before.find(path);
      if (was == before.end())
        ADD_FAILURE() << "created outside the root: " << path;
      else if (was->second != content)
        ADD_FAILURE() << "changed outside the root: " << path << " (" << content.size() << " bytes of description now, "
                      << was->second.size() << " before)";
    }
    for (const auto& [path, content] : before)
      if (!after.count(path)) ADD_FAILURE() << "removed outside the root: " << path;
    // Lets go of what the library holds in this process before the next case deletes the root.
    oahoa_release_all();
  }
}

}  // namespace
}  // namespace oahoa::reliability
