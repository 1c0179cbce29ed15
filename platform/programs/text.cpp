// QUITA, Sconr995 and Sconr974: the text cleaning, and the naming and log
// completion services, which leave their fields as they are.
#include <cstring>

#include "programs.h"

namespace oahoa::programs {
namespace {

// Arguments: CommonArea; text 4096; length i32. Our default cleaning: every
// control character (below 0x20, and 0x7F) among the first length characters
// becomes a space. An application supplies its own QUITA to change the rule.
class TextCleaning final : public Program {
 public:
  int32_t call(void** argv) override {
    auto* text = static_cast<unsigned char*>(argv[1]);
    int32_t length;
    std::memcpy(&length, argv[2], sizeof length);
    if (length < 0) length = 0;
    if (length > static_cast<int32_t>(kTextBufferLength)) length = kTextBufferLength;
    for (int32_t i = 0; i < length; ++i)
      if (text[i] < 0x20 || text[i] == 0x7f) text[i] = ' ';
    return 0;
  }
};

// Sconr995 (CommonArea; lookup name 8; file name 44; alternate name 44) and
// Sconr974 (CommonArea; UsageLogRecord 325): the names and the record are
// right as they come.
class LeaveAsIs final : public Program {
 public:
  int32_t call(void**) override { return 0; }
};

}  // namespace

std::unique_ptr<Program> makeTextCleaning() { return std::make_unique<TextCleaning>(); }
std::unique_ptr<Program> makeLeaveAsIs() { return std::make_unique<LeaveAsIs>(); }

}  // namespace oahoa::programs
