// Display-digit numbers of the call interface: values, signs, the open-mode
// tests and the seven-digit status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "layouts/display_number.h"

namespace oahoa::display {
namespace {

// Runs the conversions between digit text and numbers through tables of cases, in both directions.
// Reading takes a pointer and a length, and writing fills a fixed width with leading zeros.
TEST(DisplayNumber, ValueOfDigits) {
  struct Case { const char* text; uint32_t value; } cases[] = {
      {"00005", 5}, {"00102", 102}, {"99999", 99999}, {"0000", 0}, {"9999", 9999}, {"0000084", 84},
  };
  for (const auto& c : cases) EXPECT_EQ(displayValue(c.text, std::strlen(c.text)), c.value) << c.text;
}

TEST(DisplayNumber, NonDigitsCountByLowFourBits) {
  EXPECT_EQ(displayValue(" 001", 4), 1u);   // space is 0x20: counts as 0
  EXPECT_EQ(displayValue("00r", 3), 2u);    // 'r' is 0x72: 2
}

// In "12y" the last character is 0x79: its low four bits give 9 and its upper bits the minus sign,
// so the value is -129. "00p" is a negative zero and compares equal to 0.
TEST(SignedDisplayNumber, SignInUpperBitsOfLastCharacter) {
  struct Case { const char* text; int32_t value; } cases[] = {
      {"000", 0}, {"00p", 0}, {"00q", -1}, {"00r", -2}, {"00s", -3}, {"00t", -4},
      {"002", 2}, {"12y", -129}, {"999", 999}, {"99y", -999},
  };
  for (const auto& c : cases) EXPECT_EQ(signedDisplayValue(c.text, 3), c.value) << c.text;
}

// "00p" counts as zero and "00r", which is -2, as read-only. " 00" is not a zero mode, although a
// space counts as 0 in displayValue.
TEST(OpenModeTests, ZeroAndReadOnly) {
  struct Case { const char* mode; bool zero; bool readOnly; } cases[] = {
      {"000", true, false}, {"00p", true, false}, {"00r", false, true}, {"00q", false, false},
      {"002", false, false}, {"010", false, false}, {" 00", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isZeroOpenMode(c.mode), c.zero) << c.mode;
    EXPECT_EQ(isReadOnlyMode(c.mode), c.readOnly) << c.mode;
  }
}

TEST(DisplayNumber, StatusWrittenAsSevenDigits) {
  struct Case { uint32_t value; const char* text; } cases[] = {
      {0, "0000000"}, {80, "0000080"}, {3006, "0003006"}, {65535, "0065535"},
  };
  for (const auto& c : cases) {
    // Eight '#' and a terminator: the seven digits leave field[7] as the guard checked below.
    char field[9] = "########";
    writeDisplay(field, 7, c.value);
    EXPECT_EQ(std::string(field, 7), c.text);
    EXPECT_EQ(field[7], '#') << "wrote past the field";
  }
}

}  // namespace
}  // namespace oahoa::display
