// The entry-point table: one row per entry point, names unique, key-buffer
// routes and cleaned fields inside their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "entry_table/entry_table.h"

namespace oahoa {
namespace {

// OAHOA10 and OAHOA9 are beginnings of the entry names OAHOA102 and OAHOA90A, so the lookup must
// compare whole names and not prefixes.
TEST(EntryTable, NamesAreUniqueAndFoundWithoutRegardToCase) {
  std::set<std::string> names;
  for (const EntryPointSettings& settings : kEntryTable) EXPECT_TRUE(names.insert(settings.entryName).second) << settings.entryName;
  size_t index = 99;
  ASSERT_NE(findEntry("oahoa90a", &index), nullptr);
  EXPECT_STREQ(kEntryTable[index].entryName, "OAHOA90A");
  EXPECT_STREQ(kEntryTable[index].lookupName, "OAHOA90");
  EXPECT_EQ(findEntry("OAHOA10"), nullptr);
  EXPECT_EQ(findEntry("OAHOA9"), nullptr);
}

// The highest routed parameter must equal parameterCount - 3. Counting starts from 3, so an entry
// with six parameters and no routes passes (6 - 3 = 3), while one with seven needs a route to
// parameter 4.
TEST(EntryTable, KeyBufferRoutesMatchTheParameterList) {
  size_t withKeyBuffers = 0;
  for (const EntryPointSettings& settings : kEntryTable) {
    const size_t routes = settings.keyBuffers.size();
    unsigned highest = 3;
    for (size_t i = 0; i < routes; ++i) {
      const KeyBufferRoute& r = settings.keyBuffers.routes[i];
      EXPECT_EQ(std::strlen(r.keyNumber), 4u) << settings.entryName;
      highest = std::max<unsigned>(highest, r.parameter);
    }
    EXPECT_EQ(highest, settings.parameterCount - 3u) << settings.entryName << ": key buffers fill the gap before status";
    if (settings.parameterCount > 6) ++withKeyBuffers;
  }
  // A fixed count: adding an entry with more than six parameters means raising it.
  EXPECT_EQ(withKeyBuffers, 11u);
}

// Each field must start at or after the end of the one before, so the list has to be in ascending
// order; fields that touch are accepted.
TEST(EntryTable, CleanedFieldsLieInsideTheRecordAndDoNotOverlap) {
  size_t cleaning = 0;
  for (const EntryPointSettings& settings : kEntryTable) {
    const CleanFields& list = settings.cleanFields;
    if (list.size() == 0) continue;
    ++cleaning;
    // The end goes back to zero for each entry, as offsets count from the start of its own record.
    unsigned end = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_GE(list.fields[i].offset, end) << settings.entryName;
      end = list.fields[i].offset + list.fields[i].width;
      EXPECT_LE(end, settings.recordLength) << settings.entryName;
    }
  }
  EXPECT_EQ(cleaning, 18u);
  EXPECT_EQ(findEntry("OAHOA27")->cleanFields.size(), 24u);
  // The last of the 24 fields starts at 22 + 371 + 12 = 405.
  EXPECT_EQ(findEntry("OAHOA27")->cleanFields.fields[23].offset, 22 + 53 * 7 + 12);
}

}  // namespace
}  // namespace oahoa
