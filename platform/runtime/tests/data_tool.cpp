// Test helper for scripted tests: writes catalog entries into CATALOG.DAT and
// prints a record of a data file, both under $OAHOA_DATA.
//   data_tool catalog NAME FILE RECORDLENGTH      (adds one definition)
//   data_tool print FILE KEY KEYLENGTH            (prints the record read by key 0)
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oahoa/recman.h"

namespace {

std::string padded(std::string text, size_t width) {
  // resize cuts as well as pads, so an over-long name or key loses its end.
  text.resize(width, ' ');
  return text;
}

// One open file. The position block ties the open, the operations and the close together, so all
// of them must go through the same Handle.
struct Handle {
  std::array<char, 128> position{};
  char text[15] = {};
  char word[2] = {};
  uint16_t call(uint16_t op, std::string& data, std::string& key, int16_t keyNumber) {
    uint16_t status = 0, length = static_cast<uint16_t>(data.size());
    _BTRV(&op, &status, position.data(), data.data(), &length, key.data(), &keyNumber, text, word);
    // The length comes back through the variable that carried the buffer's size, so printRecord's
    // 4096 bytes shrink to the record read.
    data.resize(length);
    return status;
  }
};

int addDefinition(const std::string& name, const std::string& file, unsigned recordLength) {
  // Created only when missing, so that repeated runs add their entries to one catalog.
  if (!oahoa::recman::fileExists("CATALOG.DAT")) {
    oahoa::recman::FileDescription layout{174, 4096, {{oahoa::recman::KeySegment{1, 8, oahoa::recman::kKeyModifiable}}}};
    if (const int s = oahoa::recman::createFile("CATALOG.DAT", layout, false)) return s;
  }
  char lengths[9];
  std::snprintf(lengths, sizeof lengths, "%04u4096", recordLength);
  // 8 + 44 + 44 + 70 + 8 bytes make the layout's 174; the attributes stay blank.
  std::string record = padded(name, 8) + padded(file, 44) + padded(file, 44) + padded("", 70) + lengths;
  Handle h;
  std::string catalog = padded("CATALOG.DAT", 44), owner = padded("", 9);
  if (const uint16_t s = h.call(0, owner, catalog, 0)) return s;
  std::string key = record;
  const uint16_t status = h.call(2, record, key, 0);
  // The close's result is dropped, so that the caller sees the insert's status.
  h.call(1, owner, catalog, 0);
  return status;
}

int printRecord(const std::string& file, const std::string& keyText, size_t keyLength) {
  Handle h;
  std::string name = padded(file, 44), owner = padded("", 9);
  if (const uint16_t s = h.call(0, owner, name, -2)) return s;
  std::string data(4096, ' '), key = padded(keyText, keyLength);
  const uint16_t status = h.call(5, data, key, 0);
  // %s ends at a NUL byte, so a record shows whole only when it is text.
  if (status == 0) std::printf("RECORD:%s:\n", data.c_str());
  h.call(1, owner, name, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int status = 1;
  if (mode == "catalog" && argc == 5)
    status = addDefinition(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));
  else if (mode == "print" && argc == 5)
    status = printRecord(argv[2], argv[3], static_cast<size_t>(std::atoi(argv[4])));
  else
    std::fprintf(stderr, "usage: data_tool catalog NAME FILE LENGTH | print FILE KEY KEYLENGTH\n");
  if (status != 0) std::fprintf(stderr, "data_tool: status %d\n", status);
  // An exit code keeps only eight bits of a status, so scripts get 0 or 1 and the number itself
  // goes to standard error.
  return status == 0 ? 0 : 1;
}
