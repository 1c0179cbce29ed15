// Program registry, library loading and the clock and case services of the
// default platform.
#include <dlfcn.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "clock_bounds.h"
#include "oahoa/oahoa.h"
#include "oahoa/default_platform.h"
#include "runtime.h"
#include "temp_root.h"

namespace oahoa::testing {
namespace {

using runtime::ProgramRegistry;

// Calls QUITA-shaped programs: CommonArea, 4096-character text, i32 length.
struct CleaningCall {
  std::vector<char> common = std::vector<char>(OAHOA_COMMON_AREA_SIZE, 'C');
  // The tab at index 1 is what a run of the cleaning program shows up in: it becomes a blank, so
  // the first three characters read "a b". field() pads the rest with spaces.
  std::string text = field("a\tb", 4096);
  int32_t length = 3;
  // These pointers lead into this object's own members, so the members must be declared before
  // argv, and a copied CleaningCall would still point at the original's buffers.
  void* argv[3] = {common.data(), text.data(), &length};
};

// GoogleTest builds a new fixture object for each test, so a program added to this registry in one
// test is not registered in the next.
class Registry : public TempDataRoot {
 protected:
  ProgramRegistry registry{nullptr};
};

TEST_F(Registry, MatchesNamesWithoutRegardToCase) {
  for (const char* name : {"QUITA", "quita", "Quita", "qUiTa"}) {
    // A new call for each spelling: the first run already turns the tab into a blank, and a reused
    // text would pass even if a later name reached nothing.
    CleaningCall call;
    EXPECT_EQ(registry.call(name, 3, call.argv), 0) << name;
    EXPECT_EQ(call.text.substr(0, 3), "a b") << name;
  }
}

TEST_F(Registry, UnknownNameSaysSoOnceAndLeavesTheArgumentsAlone) {
  CleaningCall call;
  const std::string before = call.text;
  ::testing::internal::CaptureStderr();
  EXPECT_NE(registry.call("NOSUCH", 3, call.argv), 0);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(call.text, before);
  EXPECT_NE(message.find("NOSUCH"), std::string::npos);
  // One newline means one line of message for the one failed call.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
}

TEST_F(Registry, BuiltinWithTooFewArgumentsDoesNothing) {
  CleaningCall call;
  const std::string before = call.text;
  ::testing::internal::CaptureStderr();
  // argv holds three valid pointers, but the count says two; the count alone must be enough to
  // refuse the call.
  EXPECT_NE(registry.call("QUITA", 2, call.argv), 0);
  // Now the count is right and the text pointer is null. call.text is not passed this time, so the
  // comparison at the end speaks for the first call only.
  void* withNull[3] = {call.common.data(), nullptr, &call.length};
  EXPECT_NE(registry.call("QUITA", 3, withNull), 0);
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(call.text, before);
}

// A host program that leaves a trace of everything handed to it: the counter behind user goes up,
// the text starts with 'Z', and three arguments return 300. It dereferences user, so where it is
// registered with null it must not be called.
int32_t upperCaseFirst(void* user, int argc, void** argv) {
  ++*static_cast<int*>(user);
  static_cast<char*>(argv[1])[0] = 'Z';
  return argc * 100;
}

TEST_F(Registry, HostProgramReplacesAndThenGivesBackTheBuiltin) {
  int calls = 0;
  ASSERT_EQ(registry.add("quita", upperCaseFirst, &calls), 0);
  CleaningCall replaced;
  EXPECT_EQ(registry.call("QUITA", 3, replaced.argv), 300);
  EXPECT_EQ(replaced.text.substr(0, 3), "Z\tb");  // ours did not run
  EXPECT_EQ(calls, 1);

  // Adding a null function takes the host program away; the builtin answers again and the counter
  // stays at 1.
  ASSERT_EQ(registry.add("Quita", nullptr, nullptr), 0);
  CleaningCall restored;
  EXPECT_EQ(registry.call("QUITA", 3, restored.argv), 0);
  EXPECT_EQ(restored.text.substr(0, 3), "a b");
  EXPECT_EQ(calls, 1);
}

TEST_F(Registry, HostProgramUnderANewNameComesAndGoes) {
  int calls = 0;
  ASSERT_EQ(registry.add("MyProg", upperCaseFirst, &calls), 0);
  CleaningCall call;
  EXPECT_EQ(registry.call("MYPROG", 3, call.argv), 300);
  ASSERT_EQ(registry.add("myprog", nullptr, nullptr), 0);
  ::testing::internal::CaptureStderr();
  // This name has no builtin behind it, so once the host program is gone the call fails. The
  // capture around it keeps the expected message out of the test output.
  EXPECT_NE(registry.call("MYPROG", 3, call.argv), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
}

TEST_F(Registry, RejectsMissingAndOverLongNames) {
  EXPECT_EQ(registry.add(nullptr, upperCaseFirst, nullptr), -1);
  EXPECT_EQ(registry.add("", upperCaseFirst, nullptr), -1);
  // The limit lies between these two lines: 65 characters are refused, 64 are accepted.
  EXPECT_EQ(registry.add(std::string(65, 'A').c_str(), upperCaseFirst, nullptr), -1);
  EXPECT_EQ(registry.add(std::string(64, 'A').c_str(), upperCaseFirst, nullptr), 0);
  EXPECT_EQ(oahoa_register_program(nullptr, upperCaseFirst, nullptr), -1);
}

// SCONR01 warns once per name; a release gives it a fresh memory of names.
TEST_F(Registry, ReleaseBringsAProgramBackToItsInitialState) {
  std::vector<char> common(OAHOA_COMMON_AREA_SIZE, ' ');
  std::string name = field("OAHOA47", 8), fileName = field("", 44), result = "  ";
  int16_t recordLength = 0, pageSize = 0;
  void* argv[6] = {common.data(), name.data(), fileName.data(), &recordLength, &pageSize, result.data()};
  // Runs the program once and returns what it wrote to stderr; the tests below depend on the order
  // of these calls.
  auto warnings = [&] {
    ::testing::internal::CaptureStderr();
    registry.call("SCONR01", 6, argv);
    return ::testing::internal::GetCapturedStderr();
  };
  EXPECT_NE(warnings(), "");
  EXPECT_EQ(warnings(), "");
  // Released under a lower-case spelling, which must still match the name used in the calls.
  registry.release("sconr01");
  EXPECT_NE(warnings(), "");
  // Three calls, three log lines: the second call is silent on stderr but is still expected in the
  // log.
  EXPECT_EQ(lines("missing-definitions.log").size(), 3u);
}

TEST_F(Registry, DefaultPlatformReachesTheProcessRegistry) {
  int calls = 0;
  ASSERT_EQ(oahoa_register_program("OAHOTEST", upperCaseFirst, &calls), 0);
  const oahoa_platform* p = oahoa_default_platform_get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->version, static_cast<uint32_t>(OAHOA_PLATFORM_VERSION));
  CleaningCall call;
  EXPECT_EQ(p->call_program(p->host, "oahotest", 3, call.argv), 300);
  EXPECT_EQ(calls, 1);
  // The process registry outlives this test, and the entry holds a pointer to the local counter,
  // so it has to be removed before returning.
  oahoa_register_program("OAHOTEST", nullptr, nullptr);
}

class Libraries : public TempDataRoot {
 protected:
  void SetUp() override {
    // The base class must run first, since file() builds on the root it creates.
    TempDataRoot::SetUp();
    std::filesystem::create_directories(file("first"));
    std::filesystem::create_directories(file("second"));
    // The "missing" directory is never created, so a search must get past it to reach "first".
    setenv("OAHOA_LIBRARY_PATH", (file("missing") + ":" + file("first")).c_str(), 1);
    setenv("COB_LIBRARY_PATH", file("second").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OAHOA_LIBRARY_PATH");
    unsetenv("COB_LIBRARY_PATH");
    TempDataRoot::TearDown();
  }
  // The target directory must exist and the target file must not: copy_file throws otherwise.
  void install(const std::string& path) {
    std::filesystem::copy_file(OAHOA_TEST_MODULE, file(path));
  }
  // Constructed before SetUp sets the variables, so these tests need the search paths to be read
  // at load time.
  runtime::LibraryLoader loader;
};

TEST_F(Libraries, FindsADllNameAsASharedObjectInEitherPath) {
  install("first/alpha-01.so");
  install("second/libbeta.so");
  // The first name maps to alpha-01.so in one path; the second needs lower-casing, a "lib" prefix
  // and the other path.
  for (const char* name : {"alpha-01.dll", "BETA.DLL"}) {
    void* handle = loader.load(name);
    ASSERT_NE(handle, nullptr) << name;
    EXPECT_NE(dlsym(handle, "oahoa_test_module_answer"), nullptr) << name;
  }
}

TEST_F(Libraries, MissingLibraryIsSilentAndTriedOncePerName) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(loader.load("late.dll"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  install("first/late.so");
  EXPECT_EQ(loader.load("late.dll"), nullptr);  // the answer is remembered
  // A new loader has no remembered miss, which shows that the file itself can be found.
  runtime::LibraryLoader fresh;
  EXPECT_NE(fresh.load("late.dll"), nullptr);
}

TEST_F(Libraries, NameWithADirectoryIsNotFollowed) {
  install("second/libgamma.so");
  // Both names lead to the file just installed, so null cannot come from a missing file.
  EXPECT_EQ(loader.load("../second/libgamma.so"), nullptr);
  EXPECT_EQ(loader.load((file("second") + "/libgamma.so").c_str()), nullptr);
}

TEST_F(Libraries, RelativeAndEmptyEntriesAreNeverSearched) {
  // A library planted in the directory the job runs in, under every name a
  // relative entry could reach.
  std::filesystem::create_directories(file("job/lib"));
  for (const char* planted : {"job/planted.so", "job/libplanted.so", "job/lib/planted.so"}) install(planted);
  install("first/honest.so");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(file("job"));
  // Splits into ".", an empty entry, "lib" and one absolute directory; only the last may be
  // searched.
  setenv("OAHOA_LIBRARY_PATH", (".::lib:" + file("first")).c_str(), 1);
  setenv("COB_LIBRARY_PATH", "lib:", 1);
  ::testing::internal::CaptureStderr();
  void* planted = loader.load("planted.dll");
  void* honest = loader.load("honest.dll");
  EXPECT_EQ(loader.load("PLANTED"), nullptr);
  const std::string message = ::testing::internal::GetCapturedStderr();
  // Restored before TearDown deletes the root, which would otherwise remove the process's working
  // directory.
  std::filesystem::current_path(previous);
  EXPECT_EQ(planted, nullptr);
  EXPECT_NE(honest, nullptr);
  // Five unusable entries and three loads, yet a single line.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  for (const char* entry : {"\".\"", "\"\"", "\"lib\""})
    EXPECT_NE(message.find(entry), std::string::npos) << entry << " in " << message;
}

TEST(DefaultPlatform, DateAndTimeComeFromTheLocalClock) {
  const oahoa_platform* p = oahoa_default_platform_get();
  char date[9] = {}, time[9] = {};
  // Readings on both sides bound the result, so a clock tick between the calls does not fail the
  // test.
  const ClockReading before = readClock();
  p->current_date(p->host, date);
  p->current_time(p->host, time);
  const ClockReading after = readClock();
  EXPECT_TRUE(withinReadings(date, before.date, after.date)) << date << " not in " << before.date << ".." << after.date;
  EXPECT_TRUE(withinReadings(time, before.time, after.time)) << time << " not in " << before.time << ".." << after.time;
}

// The time asked right after a date shares its reading; asked later, it is read anew.
TEST(DefaultPlatform, TimeAskedWellAfterADateIsReadAnew) {
  const oahoa_platform* p = oahoa_default_platform_get();
  char date[9] = {}, time[9] = {};
  p->current_date(p->host, date);
  // 60 ms. The lower bound is read after this pause, so a time kept from the date call would be
  // older than it.
  timespec pause{0, 60000000};
  nanosleep(&pause, nullptr);
  const ClockReading before = readClock();
  p->current_time(p->host, time);
  const ClockReading after = readClock();
  EXPECT_TRUE(withinReadings(time, before.time, after.time)) << time << " not in " << before.time << ".." << after.time;
}

TEST(DefaultPlatform, CaseConversionChangesAsciiLettersOnlyWithinTheLength) {
  const oahoa_platform* p = oahoa_default_platform_get();
  std::string text = "abcXYZ\xe9\xc9-1z";
  // The text has 11 bytes; a length of 10 stops just before the final "z", which stays lower case,
  // and the two bytes above ASCII stay as they are.
  p->upper_case(p->host, text.data(), 10);
  EXPECT_EQ(text, "ABCXYZ\xe9\xc9-1z");
  p->lower_case(p->host, text.data(), 3);
  EXPECT_EQ(text, "abcXYZ\xe9\xc9-1z");
}

}  // namespace
}  // namespace oahoa::testing
