// oahoa_describe_entry through the shared library: every entry point as the
// table has it, the key length included; short structs and bad indexes.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "oahoa/entry_point_settings.h"
#include "oahoa/oahoa.h"

namespace oahoa {
namespace {

// Checks the struct-filling call against kEntryTable, which serves as the reference for every
// field. The tests prefill the struct with 0x5A and set its size before the call, so a field the
// library skipped, or a byte it should not have touched, shows up. The size is the caller's
// statement of how much may be written, and one test lowers it to play a caller with a shorter
// struct. The last test compares the whole struct after refused calls.
oahoa_entry_description described(int index) {
  oahoa_entry_description d;
  std::memset(&d, 0x5A, sizeof d);
  d.size = sizeof d;
  EXPECT_EQ(oahoa_describe_entry(index, &d), 0) << index;
  return d;
}

TEST(EntryDescription, EveryEntryPointAsTheTableHasIt) {
  // The two counts must agree first, since the loop uses one index for both the library and the
  // table.
  ASSERT_EQ(oahoa_entry_count(), static_cast<int>(kEntryTable.size()));
  for (size_t i = 0; i < kEntryTable.size(); ++i) {
    const EntryPointSettings& s = kEntryTable[i];
    SCOPED_TRACE(s.entryName);
    const oahoa_entry_description d = described(static_cast<int>(i));
    EXPECT_EQ(d.size, sizeof d);
    EXPECT_STREQ(d.name, s.entryName);
    EXPECT_STREQ(d.catalog_name, s.lookupName);
    EXPECT_STREQ(d.log_id, s.logId);
    EXPECT_EQ(d.parameter_count, s.parameterCount);
    EXPECT_EQ(d.record_length, s.recordLength);
    EXPECT_EQ(d.key_length, s.keyFieldLength);
    // Equality with the table would also hold if both sides were 0, so a positive length is asked
    // for separately.
    EXPECT_GT(d.key_length, 0);
    // Stops the test on a mismatch, because the loop below indexes the table's routes by the
    // library's count.
    ASSERT_EQ(d.key_buffer_count, static_cast<int>(s.keyBuffers.size()));
    for (int k = 0; k < d.key_buffer_count; ++k) {
      EXPECT_STREQ(d.key_buffers[k].key_number, s.keyBuffers.routes[k].keyNumber);
      EXPECT_EQ(d.key_buffers[k].parameter, s.keyBuffers.routes[k].parameter);
      EXPECT_EQ(d.key_buffers[k].width, s.keyBuffers.routes[k].width);
    }
    // The same name, parameter count and record length as oahoa_entry_info.
    const char* name = nullptr;
    int parameters = 0, record = 0;
    ASSERT_EQ(oahoa_entry_info(static_cast<int>(i), &name, &parameters, &record), 0);
    EXPECT_STREQ(name, d.name);
    EXPECT_EQ(parameters, d.parameter_count);
    EXPECT_EQ(record, d.record_length);
  }
}

TEST(EntryDescription, AnOlderShorterStructGetsOnlyItsOwnBytes) {
  // A caller whose struct ended before key_length.
  const size_t shorter = offsetof(oahoa_entry_description, key_length);
  oahoa_entry_description d;
  std::memset(&d, 0x5A, sizeof d);
  d.size = shorter;
  ASSERT_EQ(oahoa_describe_entry(0, &d), 0);
  EXPECT_EQ(d.size, shorter);
  EXPECT_STREQ(d.name, kEntryTable[0].entryName);
  EXPECT_EQ(d.record_length, kEntryTable[0].recordLength);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
  for (size_t i = shorter; i < sizeof d; ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i << " written";
}

TEST(EntryDescription, RefusesWithoutWritingAnything) {
  oahoa_entry_description d;
  std::memset(&d, 0x5A, sizeof d);
  // Builds the struct as it was before the call, pattern plus size, and compares all bytes,
  // padding included.
  const auto untouched = [&](size_t size) {
    oahoa_entry_description expected;
    std::memset(&expected, 0x5A, sizeof expected);
    expected.size = size;
    return std::memcmp(&d, &expected, sizeof d) == 0;
  };
  // The entry count itself is the first index past the end, as valid ones run from 0 to count - 1.
  for (int index : {-1, oahoa_entry_count(), INT_MAX, INT_MIN}) {
    d.size = sizeof d;
    EXPECT_EQ(oahoa_describe_entry(index, &d), -1) << index;
    EXPECT_TRUE(untouched(sizeof d)) << index;
  }
  // Neither size has room for the size field itself.
  for (size_t size : {size_t{0}, sizeof d.size - 1}) {
    d.size = size;
    EXPECT_EQ(oahoa_describe_entry(0, &d), -1) << size;
    EXPECT_TRUE(untouched(size)) << size;
  }
  EXPECT_EQ(oahoa_describe_entry(0, nullptr), -1);
}

}  // namespace
}  // namespace oahoa
