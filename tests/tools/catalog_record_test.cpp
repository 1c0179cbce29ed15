// The catalog-record codec shared by the command and the catalog program:
// fields land where the map puts them, and what is encoded decodes back.
#include "oahoa/catalog_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using oahoa::catalog_record::decode;
using oahoa::catalog_record::encode;
using oahoa::catalog_record::FileDefinition;
using oahoa::catalog_record::kSize;
namespace record = oahoa::catalog_record;

TEST(CatalogRecord, EncodesEachFieldAtItsPlaceAndDecodesItBack) {
  const FileDefinition d{"OAHOA47", "DATA/OAHOA47.DAT", "DATA/ALT.DAT", "attr", 174, 4096};
  const std::string r = encode(d);
  ASSERT_EQ(r.size(), kSize);
  EXPECT_EQ(r.substr(0, 8), "OAHOA47 ");
  EXPECT_EQ(r.substr(8, 16), "DATA/OAHOA47.DAT");
  EXPECT_EQ(r.substr(52, 12), "DATA/ALT.DAT");
  EXPECT_EQ(r.substr(96, 4), "attr");
  EXPECT_EQ(r.substr(166), "01744096");
  const FileDefinition back = decode(r);
  EXPECT_EQ(back.programName, d.programName);
  EXPECT_EQ(back.fileName, d.fileName);
  EXPECT_EQ(back.alternateFileName, d.alternateFileName);
  EXPECT_EQ(back.otherAttributes, d.otherAttributes);
  EXPECT_EQ(back.recordLength, 174u);
  EXPECT_EQ(back.pageSize, 4096u);
}

TEST(CatalogRecord, OverlongValuesStayInsideTheirFields) {
  const FileDefinition d{"ABCDEFGHIJ", std::string(50, 'f'), "", std::string(80, 'a'), 123456, 7};
  const std::string r = encode(d);
  ASSERT_EQ(r.size(), kSize);
  EXPECT_EQ(r.substr(0, 8), "ABCDEFGH");
  EXPECT_EQ(r.substr(8, 44), std::string(44, 'f'));
  EXPECT_EQ(r.substr(52, 44), std::string(44, ' '));
  EXPECT_EQ(r.substr(96, 70), std::string(70, 'a'));
  EXPECT_EQ(r.substr(166), "34560007");  // the low digits of a number too wide
}

TEST(CatalogRecord, DecodesRecordsAsTheyMayBeFound) {
  struct Case {
    const char* what;
    std::string record;
    std::string programName;
    unsigned recordLength, pageSize;
  } cases[] = {
      {"NUL fill", std::string("AB\0\0\0\0\0\0", 8) + std::string(158, ' ') + "00100512", "AB", 10, 512},
      {"short record", "XY", "XY", 0, 0},
      {"signed last digit", std::string(166, ' ') + "001r0512", "", 12, 512},  // 'r' carries 2
      {"spaces for digits", std::string(174, ' '), "", 0, 0},
  };
  for (const Case& c : cases) {
    const FileDefinition d = decode(c.record);
    EXPECT_EQ(d.programName, c.programName) << c.what;
    EXPECT_EQ(d.recordLength, c.recordLength) << c.what;
    EXPECT_EQ(d.pageSize, c.pageSize) << c.what;
    EXPECT_TRUE(d.fileName.empty()) << c.what;
  }
}

// The attributes field read as keys and text: a well-formed layout at its head
// is keys, anything else is the field's own text exactly as it was.
TEST(CatalogRecord, AttributesSplitIntoKeysAndTextAndJoinBack) {
  struct Case {
    std::string field;
    std::string keys;  // layoutText of the keys found
    std::string text;
  } cases[] = {
      {"KEYS(1:10 30:18:d) branch file", "1:10 30:18:d", "branch file"},
      {"KEYS(1:10:m 11:4,20:2:dr)", "1:10:m 11:4,20:2:dr", ""},
      {"KEYS(1:10)x", "1:10", "x"},
      {"attributes", "", "attributes"},
      {"KEYS(1:10", "", "KEYS(1:10"},
      {"KEYS()", "", "KEYS()"},
      {"KEYS(1:10:q)", "", "KEYS(1:10:q)"},
      {"KEYS(0:10)", "", "KEYS(0:10)"},
      {"KEYS(1:256)", "", "KEYS(1:256)"},
      {"KEYS(1:10,)", "", "KEYS(1:10,)"},
      {"keys(1:10)", "", "keys(1:10)"},
      {" KEYS(1:10)", "", " KEYS(1:10)"},
  };
  for (const Case& c : cases) {
    const record::Attributes a = record::splitAttributes(c.field);
    EXPECT_EQ(record::layoutText(a.keys), c.keys) << c.field;
    EXPECT_EQ(a.text, c.text) << c.field;
    if (!a.keys.empty() && c.field.find(")x") == std::string::npos) {
      EXPECT_EQ(record::joinAttributes(a.keys, a.text), c.field);
    }
  }
}

}  // namespace
