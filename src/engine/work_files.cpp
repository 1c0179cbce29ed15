// Work-file names built by the name rules, removal after a close, and the
// 32-byte creation block of a direct creation.
#include "engine/work_files.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "layouts/display_number.h"
#include "oahoa/common_area.h"
#include "oahoa/file_description.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

// Appends pieces into a 44-character name padded with spaces.
class NameBuilder {
 public:
  // The whole width is blanked first, so whatever the pieces do not reach is already padding. No
  // terminator is written.
  explicit NameBuilder(char* out) : out_(out) { std::memset(out_, ' ', kFileNameWidth); }
  // Cuts a piece to the room that is left: with 40 characters used, a piece of 8 copies 4, and
  // later pieces copy none. used_ therefore stays within kFileNameWidth and the subtraction cannot
  // wrap.
  NameBuilder& add(const char* text, size_t width) {
    const size_t n = width < kFileNameWidth - used_ ? width : kFileNameWidth - used_;
    std::memcpy(out_ + used_, text, n);
    used_ += n;
    return *this;
  }
  // For terminated strings, which include settings.logId; CommonArea fields need the overload with
  // a width.
  NameBuilder& add(const char* literal) { return add(literal, std::strlen(literal)); }

 private:
  // Borrowed from the caller, who must provide kFileNameWidth bytes.
  char* out_;
  size_t used_ = 0;
};

// Both helpers point into the CommonArea at fields read by fixed width, so callers pass the width
// (1 and 8) to add.
const char* driveLetter(const char* context) { return context + common_area::kTempDriveLetter; }
const char* identifier(const char* context) { return context + common_area::kLogSourceFirst; }

// The direct creation's file: one key of one modifiable segment at position 1.
struct Segment {
  uint16_t position, length, flags;
};
// The description that fillCreationBlock hands to file_description::encode; the nested arrays fix
// it at one key with one segment.
struct DirectFile {
  uint16_t recordLength, pageSize;
  std::array<std::array<Segment, 1>, 1> keys;
};
constexpr uint16_t kModifiable = 2;

}  // namespace

// Has to agree with the switch in buildWorkFileName: these two rules are the ones that put the
// time argument into a name. A new rule that uses the time must be added here too.
bool nameRuleUsesTime(NameRule rule) { return rule == NameRule::timeStampedPerOpen || rule == NameRule::timeStampedInSlot; }

// Each rule either writes the full width of dataFileName or, for catalogName, leaves it as it came
// in. The context is not const because the slot rule stores its name there.
void buildWorkFileName(const EntryPointSettings& settings, char* context, const char time[8],
                       char dataFileName[kFileNameWidth]) {
  switch (settings.nameRule) {
    case NameRule::catalogName:
      return;
    case NameRule::userRelative:  // relative per-user name
      // 8 + 4 = 12 characters, followed by 32 spaces.
      NameBuilder(dataFileName).add(identifier(context), 8).add(".A24");
      return;
    case NameRule::callerAssigned:  // the caller's own name
      std::memcpy(dataFileName, context + common_area::kAssignedFileName, kFileNameWidth);
      return;
    case NameRule::userTemp:  // per user, in the temporary directory; the extension is the log id
      NameBuilder(dataFileName)
          .add(driveLetter(context), 1)
          .add(":\\VORN\\Corebase\\Temp\\")
          .add(identifier(context), 8)
          .add(".")
          .add(settings.logId)
          .add("   ");
      return;
    case NameRule::timeStampedPerOpen:  // a new time-stamped name per open
      // 1 + 21 + 8 + 8 + 4 = 42 characters, so two of the 44 stay blank; a longer prefix would
      // soon cut the extension.
      NameBuilder(dataFileName)
          .add(driveLetter(context), 1)
          .add(":\\VORN\\Corebase\\Temp\\")
          .add(identifier(context), 8)
          .add(time, 8)
          .add(".dat");
      return;
    case NameRule::userTempNoSeparator:  // the 20-character prefix has no trailing separator
      NameBuilder(dataFileName)
          .add(driveLetter(context), 1)
          .add(":\\vorn\\corebase\\temp")
          .add(identifier(context), 8)
          .add(".Dat");
      return;
    case NameRule::timeStampedInSlot: {  // time-stamped once, remembered in the CommonArea
      char* slot = context + (settings.workFileSlot == WorkFileSlot::first ? common_area::kWorkFileSlotA
                                                                   : common_area::kWorkFileSlotB);
      // The slot counts as free only if every character is a space. One other character is enough
      // to keep the stored name, so later opens get the same file although the time has moved on.
      bool blank = true;
      for (size_t i = 0; i < common_area::kWorkFileSlotWidth && blank; ++i) blank = slot[i] == ' ';
      if (blank) {
        char suffix[kNameWidth];
        // The entry name is padded with spaces to a fixed width, so the suffix has the same length
        // for each entry point.
        std::memset(suffix, ' ', sizeof suffix);
        std::memcpy(suffix, settings.entryName, std::strlen(settings.entryName));
        char candidate[kFileNameWidth];
        NameBuilder(candidate)
            .add(driveLetter(context), 1)
            .add(":\\vorn\\corebase\\temp\\")
            .add(time, 8)
            .add(suffix, sizeof suffix);
        // The slot is blanked over its full width before the name goes in, so the part behind the
        // copied 38 characters is spaces. Those 38 are 1 + 21 + 8 = 30 for drive, directory and
        // time, plus 8 of the suffix.
        std::memset(slot, ' ', common_area::kWorkFileSlotWidth);
        std::memcpy(slot, candidate, 38);
      }
      // Read back from the slot in both cases, so the open that creates the name and those that
      // reuse it get the same bytes.
      std::memcpy(dataFileName, slot, kFileNameWidth);
      return;
    }
  }
}

void fillCreationBlock(const EntryPointSettings& settings, const EngineState& state,
                       unsigned char block[kCreationBlockSize]) {
  // The lengths come from the catalog values in the state, so these must be set before the call.
  // The key starts at position 1, the first byte of the record.
  const DirectFile file{state.catalogRecordLength, state.catalogPageSize,
                        {{{{Segment{1, settings.directCreationKeyLength, kModifiable}}}}}};
  // The block holds one header and one segment, just what DirectFile describes; a second segment
  // would need a larger block.
  static_assert(kCreationBlockSize == file_description::kHeaderSize + file_description::kSegmentSize);
  file_description::encode(file, block);
}

void removeAfterClose(const EntryPointSettings& settings, const oahoa_platform& p, EngineState& state,
                      const CallArgs& args) {
  // Both conditions are needed: the entry point's setting and the exact text "9999" from the
  // caller. Otherwise returnCode keeps the result it had.
  if (!settings.removeOnClose || !display::textIs(args.keyNumber, "9999", display::kKeyNumberWidth)) return;
  // The file name passed on is the one held in openKeyBuffer, so that buffer must still hold it
  // after the close.
  state.returnCode = services::removeFile(p, settings.removeName, state.openKeyBuffer, state.serviceResult);
}

}  // namespace oahoa::engine
