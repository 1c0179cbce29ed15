// One open data file of the record manager for the oahoa command: open,
// close, reads in key or physical order, inserts, updates, deletes and
// transactions through the record-manager call, plus status texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "oahoa/recman.h"

namespace oahoa::cli {

// What a record-manager status means, in a few words.
std::string_view statusMeaning(unsigned status);
// The name of an operation code ("get-equal"), empty when it has none.
std::string_view operationName(unsigned operation);
// The code of an operation name, -1 when there is none.
int operationCode(std::string_view name);
// Every operation name with its code, for help texts.
std::string operationList();
// Every status with its meaning, for help texts.
std::string statusList();

// The longest record the record manager keeps: its data buffer length is 16 bits.
inline constexpr size_t kMaxRecordLength = 65535;

class DataFile {
 public:
  static constexpr size_t kKeyBufferSize = 256;

  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile();

  // Opens the file (a record-manager file name); returns the status.
  uint16_t open(std::string_view name, int16_t mode = recman::kModeNormal);
  uint16_t close();
  bool isOpen() const { return open_; }

  // A read or step: `record` receives the record (resized to what came back).
  uint16_t read(uint16_t operation, std::string* record, int16_t keyNumber = 0);
  // Get equal on key 0 with `key` as the key value.
  uint16_t getEqual(std::string_view key, std::string* record);
  uint16_t insert(const std::string& record);
  uint16_t update(const std::string& record);
  uint16_t remove();  // the current record
  uint16_t begin();
  uint16_t commit();
  uint16_t abort();

 private:
  uint16_t call(uint16_t operation, void* data, uint16_t* length, void* key, int16_t keyNumber);

  bool open_ = false;
  // Where reads land: room for the longest record, allocated once per handle.
  std::string buffer_ = std::string(kMaxRecordLength, '\0');
  std::array<char, recman::kPositionBlockSize> position_{};
  std::array<char, kKeyBufferSize> key_{};
  char text_[15] = {};
  char word_[2] = {};
};

// Why a file could not be opened, with what to do about it. A file, side file
// or directory this job may not read or write is named as "permission denied".
std::string openProblem(std::string_view name, uint16_t status);
// Why a file could not be made; a directory this job may not write is
// "permission denied". Hints about the status are the caller's to add.
std::string createProblem(std::string_view name, uint16_t status);
// Why a write to an open file failed; a file this job may only read is
// "permission denied".
std::string writeProblem(std::string_view name, uint16_t status);

}  // namespace oahoa::cli
