// The fixture of the engine tests: the scripted platform bound, a catalog
// entry and a file for every entry point, and guarded caller buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guarded_buffer.h"
#include "oahoa/entry_point_settings.h"
#include "scripted_platform.h"

namespace oahoa::testing {

// Record-manager operation codes the tests look for in the trace.
inline constexpr uint16_t kOpen = 0, kClose = 1, kInsert = 2, kUpdate = 3, kGetEqual = 5, kCreate = 14,
                          kUnlock = 27;

// Recorded bytes as text: all of them, or the n from `from` on ("<N bytes>"
// when there are fewer).
std::string text(const std::vector<uint8_t>& bytes);
std::string text(const std::vector<uint8_t>& bytes, size_t from, size_t n);
// The 16-bit integer at the start of recorded bytes; -32768 when there are
// fewer than two.
int16_t i16(const std::vector<uint8_t>& bytes);

// Calls the entry point with argv in call order, through oahoa_call_entry.
int32_t callExported(const EntryPointSettings& settings, void** argv);

// The caller's buffers for one entry point: record and key buffers of the
// entry point's widths, the shared context as the first argument.
class Caller {
 public:
  Caller(const EntryPointSettings& settings, GuardedBuffer& context);
  const EntryPointSettings& settings;
  GuardedCall buffers;

  char* record() { return buffers.record.data(); }
  // A key-buffer parameter by its parameter number (4 and up).
  GuardedBuffer& key(unsigned parameter) { return buffers.keys.at(parameter - 4); }
  std::string status() const { return buffers.status.str(); }
  std::string operation() const { return buffers.operation.str(); }
  std::string keyNumber() const { return buffers.keyNumber.str(); }
  std::string openMode() const { return buffers.openMode.str(); }
  void setRecord(std::string_view text) { buffers.record.set(text); }
  void** argv();

 private:
  GuardedBuffer& context_;
};

class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The caller of an entry point, created on first use and kept for the test.
  Caller& caller(std::string_view entry);
  // Sets the three parameters and calls; status starts as "#######" unless
  // the test set it, so an untouched status is visible.
  int32_t call(std::string_view entry, std::string_view operation, std::string_view keyNumber = "0000",
               std::string_view openMode = "000");
  int32_t callWith(Caller& c, std::string_view operation, std::string_view keyNumber = "0000",
                   std::string_view openMode = "000");

  // The catalog's file name for an entry point: "C:\DATA\<LOOKUPNAME>.DAT".
  static std::string fileNameFor(const EntryPointSettings& settings);
  static std::string padded(std::string_view text, size_t width);
  void setContext(size_t offset, std::string_view text);
  std::string contextText(size_t offset, size_t width) const;
  // What work-file names are built from: drive letter "C", identifier
  // "ABCD1234" and, unless empty, the assigned file name, padded to its field.
  void setWorkFileContext(std::string_view assignedFileName = {});
  // The operation codes of the record-manager calls so far, in order.
  std::vector<uint16_t> managerOperations() const;

  ScriptedPlatform platform;
  GuardedBuffer context{GuardedCall::kContextSize};

 private:
  oahoa_platform table_{};
  std::map<std::string, std::unique_ptr<Caller>> callers_;
};

}  // namespace oahoa::testing
