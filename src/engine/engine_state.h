// The per-entry-point state of the record-access engine and the view of one
// call's parameters; everything here lives in fixed storage, no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oahoa/record_layouts.h"
#include "entry_table/entry_table.h"

namespace oahoa {

inline constexpr size_t kPositionBlockSize = 128;
inline constexpr size_t kFileNameWidth = 44;
inline constexpr size_t kNameWidth = 8;
inline constexpr size_t kFileDefinitionSize = records::kFileDefinitionSize;
inline constexpr size_t kWorkBufferSize = 4096;
inline constexpr size_t kLogRecordSize = records::kUsageLogRecordSize;
inline constexpr size_t kLogWorkBlockSize = 60;
inline constexpr size_t kLogProgramIdWidth = 35;
inline constexpr size_t kCreationBlockSize = 32;

// engineStatus before the entry point's first record-manager call: not zero.
inline constexpr uint16_t kNoStatusYet = 0xFFFF;

struct EngineState {
  bool initialized;
  char openFlag;  // '0' closed, '1' open
  unsigned char positionBlock[kPositionBlockSize];
  uint16_t engineOperation;
  int16_t engineKeyNumber;
  uint16_t dataLength;
  uint16_t engineStatus;
  char dataFileName[kFileNameWidth];
  char openKeyBuffer[kFileNameWidth];
  uint16_t catalogRecordLength;
  uint16_t catalogPageSize;
  char catalogRecord[kFileDefinitionSize];
  char creatorName[kNameWidth];
  char serviceResult[2];
  void* servicesLibrary;
  char reportName[kNameWidth];
  char rereadBuffer[kWorkBufferSize];
  int32_t cleaningLength;
  char cleaningText[kWorkBufferSize];
  char logProgramId[kLogProgramIdWidth];
  char logRecord[kLogRecordSize];
  char logWorkBlock[kLogWorkBlockSize];
  unsigned char creationBlock[kCreationBlockSize];
  uint16_t creationLength;
  int32_t returnCode;
  char paddedKey[kFileNameWidth];  // a short key buffer, blank-padded to a file name
};


// The caller's references for one call, by role. Key-buffer parameters are
// reached by their parameter number (4 and up).
struct CallArgs {
  char* context;
  char* operation;
  char* record;
  char* status;
  char* keyNumber;
  char* openMode;
  void* const* argv;  // all parameters in call order

  static CallArgs from(const EntryPointSettings& settings, void* const* argv) {
    return CallArgs{static_cast<char*>(argv[0]),
                    static_cast<char*>(argv[1]),
                    static_cast<char*>(argv[2]),
                    static_cast<char*>(argv[settings.statusIndex()]),
                    static_cast<char*>(argv[settings.keyNumberIndex()]),
                    static_cast<char*>(argv[settings.openModeIndex()]),
                    argv};
  }
  // Parameter by its 1-based number; 3 is the record.
  char* parameter(unsigned number) const { return static_cast<char*>(argv[number - 1]); }
};

}  // namespace oahoa
