// One open data file of the record manager for the command: open, close,
// reads, writes and transactions through the record-manager call.
#include "file_handle.h"

#include <algorithm>
#include <cstring>

namespace oahoa::cli {

// Sends each operation on one data file through the single _BTRV call in call(), which shares the
// position block and key buffer held in the object. A successful open must come first, since later
// operations identify the file only by that block; a read also sets the current record that update
// and remove then act on. The methods hand back the record manager's status, zero for success, but
// the destructor drops the status of its close.
DataFile::~DataFile() { close(); }

uint16_t DataFile::call(uint16_t operation, void* data, uint16_t* length, void* key, int16_t keyNumber) {
  uint16_t status = 0;
  _BTRV(&operation, &status, position_.data(), data, length, key, &keyNumber, text_, word_);
  return status;
}

uint16_t DataFile::open(std::string_view name, int16_t mode) {
  // Name and owner go out as blank-padded fields of fixed size, without a terminating zero.
  std::array<char, recman::kFileNameSize> fileName;
  fileName.fill(' ');
  std::memcpy(fileName.data(), name.data(), std::min(name.size(), fileName.size()));
  char owner[recman::kOwnerNameSize];
  std::memset(owner, ' ', sizeof owner);
  uint16_t length = 0;
  // An open carries the file name in the key's place and the mode in the key number's.
  const uint16_t status = call(recman::kOpen, owner, &length, fileName.data(), mode);
  open_ = status == 0;
  return status;
}

uint16_t DataFile::close() {
  if (!open_) return 0;
  char scratch[recman::kFileNameSize] = {};
  uint16_t length = 0;
  const uint16_t status = call(recman::kClose, scratch, &length, key_.data(), 0);
  // A failed close leaves the flag set, so a later close, the destructor's included, tries again.
  if (status == 0) open_ = false;
  return status;
}

uint16_t DataFile::read(uint16_t operation, std::string* record, int16_t keyNumber) {
  // The length works both ways: buffer capacity going in, record length coming back.
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  const uint16_t status = call(operation, buffer_.data(), &length, key_.data(), keyNumber);
  record->assign(buffer_.data(), status == 0 ? std::min<size_t>(length, buffer_.size()) : 0);
  return status;
}

uint16_t DataFile::getEqual(std::string_view key, std::string* record) {
  key_.fill(' ');
  std::memcpy(key_.data(), key.data(), std::min(key.size(), key_.size()));
  return read(recman::kGetEqual, record, 0);
}

uint16_t DataFile::insert(const std::string& record) {
  // The call takes a writable buffer, so the caller's const record is copied first.
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kInsert, data.data(), &length, key_.data(), 0);
}

uint16_t DataFile::update(const std::string& record) {
  std::string data = record;
  uint16_t length = static_cast<uint16_t>(data.size());
  return call(recman::kUpdate, data.data(), &length, key_.data(), 0);
}

uint16_t DataFile::remove() {
  uint16_t length = static_cast<uint16_t>(buffer_.size());
  return call(recman::kDelete, buffer_.data(), &length, key_.data(), 0);
}

uint16_t DataFile::begin() {
  uint16_t length = 0;
  return call(recman::kBeginTransaction, key_.data(), &length, key_.data(), 0);
}
uint16_t DataFile::commit() {
  uint16_t length = 0;
  return call(recman::kEndTransaction, key_.data(), &length, key_.data(), 0);
}
uint16_t DataFile::abort() {
  uint16_t length = 0;
  return call(recman::kAbortTransaction, key_.data(), &length, key_.data(), 0);
}

}  // namespace oahoa::cli
