// The default platform's note: one line on stderr and one time-stamped line
// in errors.log under the data root, for each notice.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#if __has_include("oahoa/default_platform.h")
#include "oahoa/default_platform.h"

namespace {

TEST(DefaultNote, WritesOneLineOnStderrAndOneTimeStampedLineInErrorsLog) {
  // mkdtemp fills in the X characters in place, so the template has to be a writable array and not
  // a pointer to a literal.
  char root[] = "/tmp/oahoa-note-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const char* before = std::getenv("OAHOA_DATA");
  // The value is copied because a later setenv may invalidate the pointer from getenv; after that,
  // before only tells whether the variable was set at all.
  const std::string saved = before ? before : "";
  ::setenv("OAHOA_DATA", root, 1);

  const oahoa_platform* p = oahoa_default_platform_get();
  ASSERT_NE(p->note, nullptr);
  ::testing::internal::CaptureStderr();
  p->note(p->host, "OAHOA47: first notice");
  p->note(p->host, "OAHOA47: second notice");
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::ifstream in(std::string(root) + "/errors.log");
  std::stringstream log;
  log << in.rdbuf();
  // The log is already in memory, so the environment and the directory are restored before the
  // expectations run, whatever their outcome.
  if (before) ::setenv("OAHOA_DATA", saved.c_str(), 1); else ::unsetenv("OAHOA_DATA");
  std::filesystem::remove_all(root);

  EXPECT_EQ(err, "oahoa: OAHOA47: first notice\noahoa: OAHOA47: second notice\n");
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d OAHOA47: (first|second) notice \| pid )" +
                         std::to_string(::getpid()) + R"(\n)");
  const std::string text = log.str();
  // With no newline in the text, npos + 1 wraps to 0, the first piece is empty and its match
  // fails. Since regex_match must cover the whole piece, a third line would make the second match
  // fail.
  const size_t cut = text.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(text.substr(0, cut), line)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(cut), line)) << text;
}

}  // namespace
#endif
