// A host's platform made from the default one: the public forwarder overrides one
// function and passes the rest on to the table the library hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oahoa/forwarding_platform.h"
#include "oahoa/platform.h"

namespace {

TEST(ForwardingPlatform, OverridesOneFunctionOfTheDefaultAndKeepsTheRest) {
  const oahoa_platform* base = oahoa_default_platform();
  // A null table means the library was built without a default platform, so the test is skipped,
  // not failed.
  if (base == nullptr) GTEST_SKIP() << "built without a default platform";
  EXPECT_EQ(base, oahoa_default_platform()) << "one table for the life of the process";
  EXPECT_EQ(base->version, static_cast<uint32_t>(OAHOA_PLATFORM_VERSION));

  struct FixedDate : oahoa::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    void currentDate(char digits[8]) override { std::memcpy(digits, "20240229", 8); }
  } host(*base);
  // Calls through the C table pass t.host back as the first argument, which is how they reach the
  // override in host. The object must therefore outlive the table.
  oahoa_platform t = host.table();

  // The eight digits come without a terminator, so the string below is built with an explicit
  // length.
  char date[8];
  t.current_date(t.host, date);
  EXPECT_EQ(std::string(date, 8), "20240229");
  char field[] = "ab-z\xE9q";
  // Length 5 covers a, b, the hyphen, z and the byte E9. The q after them lies outside the field
  // and must stay lower case.
  EXPECT_EQ(t.upper_case(t.host, field, 5), 0);
  EXPECT_EQ(std::string(field), "AB-Z\xE9q") << "the default's ASCII-only conversion, forwarded";
  char time[8];
  t.current_time(t.host, time);
  for (char d : time) EXPECT_TRUE(d >= '0' && d <= '9') << std::string(time, 8);
}

TEST(ForwardingPlatform, AVersionOneTargetHasNoNoteAndItsNoticesGoToStderr) {
  struct Quiet : oahoa::Platform {
    int32_t recordManager(uint16_t*, uint16_t*, void*, void*, uint16_t*, void*, int16_t*, void*,
                          void*) override { return 0; }
    int32_t callProgram(const char*, int, void**) override { return 0; }
    void releaseProgram(const char*) override {}
    void* loadLibrary(const char*) override { return nullptr; }
    void stopRun(int32_t) override {}
    void currentDate(char*) override {}
    void currentTime(char*) override {}
    uint8_t upperCase(char*, uint16_t) override { return 0; }
    uint8_t lowerCase(char*, uint16_t) override { return 0; }
    void note(const char*) override { ADD_FAILURE() << "a version-1 table has no note"; }
  } quiet;
  oahoa_platform v1 = quiet.table();
  // Only the version number changes after the table is filled, so the missing note in the
  // forwarder's target must follow from the version.
  v1.version = 1;
  oahoa::ForwardingPlatform forwarder(v1);
  EXPECT_EQ(forwarder.target().note, nullptr);
  ::testing::internal::CaptureStderr();
  forwarder.note("a notice");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "liboahoa: a notice\n");
}

}  // namespace
