// The shortest road through the engine: a get equal on OAHOA47 in a fresh
// process opens the file, reads, and logs.
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

using EngineSmoke = EntryPointTest;

TEST_F(EngineSmoke, GetEqualOpensReadsAndLogs) {
  EXPECT_EQ(call("OAHOA47", "00005"), 0);
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(caller("OAHOA47").operation(), "00002");
  const std::vector<std::string> expected = {
      "load:corebase-01.dll", "program:SCONA02", "program:Sconr995", "release:sconr995",
      "program:EXIST",        "manager:0",       "manager:5",        "program:Sconr974",
      "program:Smena04",
  };
  EXPECT_EQ(platform.eventNames({Event::program, Event::release, Event::load, Event::manager}), expected);
}

}  // namespace
}  // namespace oahoa::testing
