// Security: hostile names from the catalog, the caller's file name and the work-file
// slots stay inside the data root; no owner name or record text reaches a log; umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "library_support.h"

namespace oahoa::reliability {
namespace {

using Security = LibraryTest;

// Every path under dir, recursively.
std::vector<std::filesystem::path> tree(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  // Errors go to ec instead of being thrown, so a directory that cannot be opened gives an empty
  // list rather than a failed test.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  return out;
}

TEST_F(Security, ResolvedNamesNeverLeaveTheDataRoot) {
  const std::string outside = base_ + "/outside/x.dat";
  // The names mix both separators, drive prefixes with and without a separator, absolute paths and
  // climbs that start below a subdirectory, since each of these could take a different way through
  // resolvePath.
  for (const std::string name : {"..\\x.dat", "a\\..\\..\\x.dat", "C:\\..\\..\\x.dat", "c:..\\x.dat",
                                 "/etc/passwd", "\\etc\\passwd", "/tmp/x.dat", "C:/../../../x.dat", "./../x.dat"}) {
    std::string path;
    const int status = recman::resolvePath(name, &path);
    // Both answers are allowed: a name may be refused with kBadFileName or mapped to a place below
    // the root. The comparison includes the slash after root_, so a sibling directory whose name
    // merely begins with the root's name does not pass.
    if (status == recman::kOk)
      EXPECT_EQ(path.compare(0, root_.size() + 1, root_ + "/"), 0) << name << " resolves to " << path;
    else
      EXPECT_EQ(status, recman::kBadFileName) << name;
  }
}

// Where a hostile name comes from, and the entry point that uses it.
struct Channel {
  const char* what;
  // Writes the hostile name into the context before the call. It does nothing for the catalog
  // channel, where the name travels in the seeded definition.
  void (*place)(std::vector<char>& context, const std::string& name);
  // Arguments in call order: context, operation, record, status, key number, open mode.
  int32_t (*entry)(void*, char*, void*, char*, char*, char*);
  // Must equal the length that the test seeds in the catalog for the same program, because the
  // record buffers are made with it.
  size_t recordLength;
  const char* openMode;
  // True puts the hostile name into the catalog definitions; false seeds an ordinary name below
  // DATA and leaves the hostile one to place.
  bool fromCatalog;
};

void nowhere(std::vector<char>&, const std::string&) {}
// The copy takes a fixed 44 bytes whatever the length of the name, so field has to deliver the
// full width; the two slot writers below do the same with 80.
void assigned(std::vector<char>& c, const std::string& n) { std::memcpy(c.data() + kAssignedFileName, field(n, 44).data(), 44); }
void slotA(std::vector<char>& c, const std::string& n) { std::memcpy(c.data() + kWorkFileSlotA, field(n, 80).data(), 80); }
void slotB(std::vector<char>& c, const std::string& n) { std::memcpy(c.data() + kWorkFileSlotB, field(n, 80).data(), 80); }

TEST_F(Security, HostileFileNamesAreRefusedOrStayInsideTheRoot) {
  const std::string outsideDir = base_ + "/outside";
  // The directory has to exist, otherwise an escaping creation could fail for lack of a parent and
  // the test would pass for the wrong reason.
  std::filesystem::create_directory(outsideDir);
  const Channel channels[] = {
      {"catalog name of OAHOA47", nowhere, OAHOA47, 174, "000", true},
      {"assignedFileName of OAHOA23", assigned, OAHOA23, 142, "00q", false},
      {"work-file slot of OAHOA99", slotA, OAHOA99, 129, "000", false},
      {"work-file slot of OAHOA105", slotB, OAHOA105, 191, "000", false},
  };
  const std::vector<std::string> names = {"..\\ESCAPE1.DAT", "C:\\..\\..\\ESCAPE2.DAT", "a\\..\\..\\escape3.dat",
                                          outsideDir + "/escape4.dat"};
  for (const Channel& ch : channels) {
    for (const std::string& name : names) {
      const std::string label = std::string(ch.what) + " \"" + name + "\"";
      std::vector<Definition> catalog;
      // All four programs get a definition on every pass, with the record lengths used in
      // channels. In the catalog channel all four carry the hostile name.
      for (const char* program : {"OAHOA47", "OAHOA23", "OAHOA99", "OAHOA105"})
        catalog.push_back({program, ch.fromCatalog ? name : "DATA\\" + std::string(program) + ".DAT",
                           std::string(program) == "OAHOA47" ? 174u : std::string(program) == "OAHOA23" ? 142u
                                                                  : std::string(program) == "OAHOA99" ? 129u : 191u});
      seedCatalog(catalog);
      oahoa_release_all();
      // A fresh context for each pair keeps a name placed by an earlier pass from deciding where
      // this one goes.
      std::vector<char> context = blankContext();
      ch.place(context, name);
      std::string record = field("KEY", ch.recordLength);
      // The caller may see "0000000" (a failed creation keeps the catalog's
      // answer); what matters is where the file went.
      call(ch.entry, context, "00002", record, "0000", ch.openMode);
      std::string close = field("", ch.recordLength);
      call(ch.entry, context, "00001", close);

      // Exact equality of the set catches a stray file beside the data root as well as the loss of
      // one of the two directories. ESCAPE1.DAT written one level above the root would show up
      // here.
      std::set<std::string> atBase;
      for (const auto& entry : std::filesystem::directory_iterator(base_)) atBase.insert(entry.path().filename());
      EXPECT_EQ(atBase, (std::set<std::string>{"data", "outside"})) << label;
      EXPECT_TRUE(std::filesystem::is_empty(outsideDir)) << label;
      std::error_code ignored;
      // Clears what an escape left behind, so that the next name is judged by its own files and
      // not blamed for this one.
      for (const auto& entry : std::filesystem::directory_iterator(outsideDir))
        std::filesystem::remove(entry.path(), ignored);
    }
  }
}

TEST_F(Security, OwnerNamesAndRecordContentsStayOutOfLogsAndStandardError) {
  // OAHOA45 is left out on purpose: the last call below needs a program without a definition.
  seedCatalog({{"OAHOA47", "DATA\\OAHOA47.DAT", 174}, {"OAHOA23", "DATA\\OAHOA23.DAT", 142}});
  std::vector<char> context = blankContext();
  std::memcpy(context.data() + kOwnerName, "OWNSECRET", 9);
  assigned(context, "..\\..\\NOWHERE.DAT");
  // The searches below look only for the part before the hyphen, so a log that cuts the text short
  // after RECSECRET is still caught.
  const std::string secret = "RECSECRET-4711";

  const std::string captured = base_ + "/stderr.txt";
  std::fflush(stderr);
  // Redirecting descriptor 2 itself, not the stdio stream, also catches text written straight to
  // the descriptor. The flush before it sends older buffered text to the old target, and the saved
  // copy allows the way back.
  const int saved = ::dup(2);
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  {
    std::string record = field("K000000001" + secret, 174);
    call(OAHOA47, context, "00002", record);               // insert
    // The record is built anew before each call because a call may write into the buffer;
    // otherwise the secret might no longer be in it.
    record = field("K000000001" + secret, 174);
    call(OAHOA47, context, "00002", record);               // duplicate key
    record = field("K000000002" + secret, 174);
    call(OAHOA47, context, "00005", record);               // not found
    // Closing comes before the update so that no current record is left over from the calls above
    // and the update has an error to report.
    std::string close = field("", 174);
    call(OAHOA47, context, "00001", close);
    record = field("K000000001" + secret, 174);
    call(OAHOA47, context, "00003", record);               // update without a current record: reported
    record = field("K000000001" + secret, 174);
    call(OAHOA47, context, "00004", record, "0000", "00r"); // delete, read-only: reported
    std::string other = field(secret, 142);
    call(OAHOA23, context, "00002", other, "0000", "00q");  // a name that is refused: reported
    std::string unknown = field(secret, 33);
    call(OAHOA45, context, "00002", unknown);               // no definition
  }
  // Flushes while descriptor 2 still points at the capture file; done after the switch back,
  // buffered text would escape the check.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);

  const std::string errors = logText("errors.log");
  EXPECT_FALSE(errors.empty()) << "no error was reported: the check would prove nothing";
  const std::pair<const char*, std::string> outputs[] = {
      {"errors.log", errors},
      {"usage.log", logText("usage.log")},
      {"missing-definitions.log", logText("missing-definitions.log")},
      {"standard error", readFile(captured)},
  };
  // Only errors.log has to contain something; the other three outputs also pass when they are
  // empty.
  for (const auto& [name, text] : outputs) {
    EXPECT_EQ(text.find("OWNSECRET"), std::string::npos) << name << ":\n" << text;
    EXPECT_EQ(text.find("RECSECRET"), std::string::npos) << name << ":\n" << text;
  }
}

// Creates data files both ways, side files and logs in a child with the given
// umask; returns every path the child added under the data root, with its mode.
std::vector<std::pair<std::string, mode_t>> createUnder(const std::string& root, mode_t mask) {
  // Taken before the fork, so the catalog and whatever else the fixture made are not counted as
  // the child's work.
  std::set<std::string> before;
  for (const auto& path : tree(root)) before.insert(path.string());
  // The umask belongs to the whole process, so it is set in a child and the test process keeps its
  // own. The child leaves through _exit, which skips the exit handlers and stdio buffers inherited
  // from the test.
  const pid_t child = fork();
  if (child == 0) {
    ::umask(mask);
    std::vector<char> context = blankContext();
    std::string record = field("K000000001", 174);
    std::string op = "00002", status = "#######", kn = "0000", mode = "000";
    OAHOA47(context.data(), op.data(), record.data(), status.data(), kn.data(), mode.data());
    std::string work = field("W", 129);
    // The parameters are set again before each call, since the entry points get writable pointers
    // to them.
    op = "00002", kn = "0000", mode = "000";
    OAHOA99(context.data(), op.data(), work.data(), status.data(), kn.data(), mode.data());
    op = "00003", kn = "0000", mode = "000";  // update without position: errors.log
    OAHOA47(context.data(), op.data(), record.data(), status.data(), kn.data(), mode.data());
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::pair<std::string, mode_t>> out;
  for (const auto& path : tree(root)) {
    // lstat describes a link itself and not its target. Directories are listed too, and st_mode
    // includes the file type bits, which is why the test masks with 0777.
    struct stat st {};
    if (!before.count(path.string()) && ::lstat(path.c_str(), &st) == 0) out.push_back({path.string(), st.st_mode});
  }
  return out;
}

class CreatedFiles : public LibraryTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(CreatedFiles, FollowTheUmaskAndAreNeverWorldWritable) {
  seedCatalog({{"OAHOA47", "DATA\\OAHOA47.DAT", 174}, {"OAHOA99", "DATA\\OAHOA99.DAT", 129}});
  const mode_t mask = GetParam();
  const auto created = createUnder(root_, mask);
  std::set<std::string> kinds;
  for (const auto& [path, mode] : created) {
    kinds.insert(std::filesystem::path(path).extension().string());
    // No bit of the umask may survive in the mode. With 027, mode 0640 gives 0 and passes, while
    // 0644 leaves 04 and fails.
    EXPECT_EQ(mode & mask & 0777, 0u) << path << " mode " << std::oct << (mode & 0777);
    // This check carries the case of umask 0, where the one above cannot fail: a file requested
    // with 0666 would keep the bit 02.
    EXPECT_EQ(mode & S_IWOTH, 0u) << path << " is world-writable, mode " << std::oct << (mode & 0777);
  }
  EXPECT_TRUE(kinds.count(".log")) << "no log was written";
  EXPECT_TRUE(kinds.count(".lck")) << "no lock file was made";
  // The catalog says DATA\OAHOA47.DAT; on disk the backslash has become a slash and the name is
  // lower case.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/data/oahoa47.dat"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreatedFiles, ::testing::Values(mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}),
                         [](const auto& info) {
                           // Builds names such as Umask022, which fit the 16 bytes. The test
                           // framework requires them to be unique and free of punctuation.
                           char name[16];
                           std::snprintf(name, sizeof name, "Umask%03o", static_cast<unsigned>(info.param));
                           return std::string(name);
                         });

}  // namespace
}  // namespace oahoa::reliability
