// Writes CATALOG.DAT under the current data root through the record manager,
// one FileDefinition per entry, for the tests that need file definitions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "oahoa/recman.h"
#include "temp_root.h"

namespace oahoa::testing {

struct Definition {
  std::string programName;
  std::string fileName;
  unsigned recordLength;
  unsigned pageSize = 4096;
  std::string attributes = "attributes";
};

// The parts add up to the 174 bytes of seedCatalog's layout: 8 + 44 + 44 + 70, then the two
// lengths as eight digits. The file name fills both 44-byte fields.
inline std::string definitionRecord(const Definition& d) {
  // Room for eight digits and the terminator: 260 and 4096 give 02604096. Each length must stay
  // within four digits; 10000 would take five, and snprintf would then cut the last digit of the
  // page size.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%04u%04u", d.recordLength, d.pageSize);
  return field(d.programName, 8) + field(d.fileName, 44) + field(d.fileName, 44) +
         field(d.attributes, 70) + digits;
}

// Inserts records into a file that exists, through _BTRV; returns the statuses.
inline std::vector<uint16_t> insertRecords(const std::string& name, const std::vector<std::string>& records) {
  std::array<char, 128> position{};
  std::string key = field(name, 44), owner = field("", 9);
  char text[15] = {};
  char word[2] = {};
  uint16_t op = 0, status = 0, length = 0;
  int16_t keyNumber = 0;
  _BTRV(&op, &status, position.data(), owner.data(), &length, key.data(), &keyNumber, text, word);
  // The open's status comes first, then one for each record in order, so n records give n + 1
  // statuses. The close's status is not among them.
  std::vector<uint16_t> statuses{status};
  for (std::string record : records) {
    op = 2;
    length = static_cast<uint16_t>(record.size());
    std::string keyBuffer = record;
    keyNumber = 0;
    _BTRV(&op, &status, position.data(), record.data(), &length, keyBuffer.data(), &keyNumber, text, word);
    statuses.push_back(status);
  }
  op = 1;
  _BTRV(&op, &status, position.data(), owner.data(), &length, key.data(), &keyNumber, text, word);
  return statuses;
}

inline void seedCatalog(const std::vector<Definition>& definitions) {
  // Key positions count from 1: the only key is bytes 1 to 8, the program name.
  recman::FileDescription layout{174, 4096, {{recman::KeySegment{1, 8, recman::kKeyModifiable}}}};
  ASSERT_EQ(recman::createFile("CATALOG.DAT", layout, true), 0);
  std::vector<std::string> records;
  for (const Definition& d : definitions) records.push_back(definitionRecord(d));
  for (uint16_t s : insertRecords("CATALOG.DAT", records)) ASSERT_EQ(s, 0);
}

}  // namespace oahoa::testing
