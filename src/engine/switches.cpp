// Key-buffer choice and write-side preparation, each a small function of the
// entry point's settings and the call, run by the engine at fixed places.
#include "engine/switches.h"

#include <cstring>

#include "layouts/display_number.h"
#include "oahoa/common_area.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

// Goes by numeric value, so prepareWrite also acts on an operation field that stampWrite's text
// comparison passes over.
bool isInsertOrUpdate(const CallArgs& args) {
  const uint32_t op = display::displayValue(args.operation, display::kOperationWidth);
  return op == 2 || op == 3;
}

}  // namespace

// The first route whose key number matches as text wins, so the order of routes matters when two
// share a number. The result also decides whether access may repeat a conflicting update, since it
// does so only with recordPath set.
KeyChoice chooseKeyBuffer(const EntryPointSettings& settings, const CallArgs& args) {
  const KeyBufferMap& map = settings.keyBuffers;
  for (size_t i = 0, n = map.size(); i < n; ++i) {
    const KeyBufferRoute& route = map.routes[i];
    if (display::textIs(args.keyNumber, route.keyNumber, display::kKeyNumberWidth)) {
      // Parameter 3 is the record itself, so its width is the whole record length and the route's
      // own width is ignored.
      const bool record = route.parameter == 3;
      return {args.parameter(route.parameter), record ? settings.recordLength : route.width, record, false};
    }
  }
  // With closed set, run skips the access step, and the null buffer is never used.
  if (map.otherKeys == OtherKeys::closed) return {nullptr, 0, false, true};
  return {args.record, settings.recordLength, true, false};
}

// Packs eight digits into five bytes: a leading zero nibble, the digits, then F as the sign.
// "20240131" becomes 02 02 40 13 1F.
void packDigits(const char digits[8], unsigned char out[5]) {
  unsigned char nibbles[10];
  nibbles[0] = 0;
  for (int i = 0; i < 8; ++i) nibbles[i + 1] = static_cast<unsigned char>(digits[i]) & 0x0F;
  nibbles[9] = 0x0F;
  for (int i = 0; i < 5; ++i) out[i] = static_cast<unsigned char>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
}

// Runs once per call, before access, so a repeat after a lock or a reopen writes the same stamp.
void stampWrite(const EntryPointSettings& settings, const oahoa_platform& p, const CallArgs& args) {
  if (!settings.writeTimeStamp) return;
  // Compared as text, unlike prepareWrite: a field whose digits carry other bits is
  // not stamped, though the record manager takes it as an insert or update.
  if (!display::textIs(args.operation, "00002", 5) && !display::textIs(args.operation, "00003", 5)) return;
  char date[8];
  char time[8];
  services::currentDate(p, date);
  services::currentTime(p, time);
  auto* record = reinterpret_cast<unsigned char*>(args.record);
  const size_t end = settings.recordLength;
  // The stamp fills the last ten bytes, time first and then date, so the record length must be at
  // least 10.
  packDigits(time, record + end - 10);
  packDigits(date, record + end - 5);
}

// Folds the caller's fields in place, before the key buffer is chosen, so a key among them is
// searched in its folded form.
void foldCase(const EntryPointSettings& settings, const oahoa_platform& p, const CallArgs& args) {
  if (!settings.caseFold) return;
  const char mode = args.context[common_area::kTextCaseMode];
  if (mode == 'T') return;
  const bool keyFour = display::textIs(args.keyNumber, "0004", display::kKeyNumberWidth);
  for (const CaseFoldField& f : kCaseFoldFields) {
    if (f.onlyForKeyFour && !keyFour) continue;
    char* field = args.parameter(f.parameter) + f.span.offset;
    if (mode == 'N')
      services::upperCase(p, field, f.span.width);
    else
      services::lowerCase(p, field, f.span.width);
  }
}

// Access calls this before every attempt, so the steps must give the same record when run again on
// their own result.
void prepareWrite(const EntryPointSettings& settings, const oahoa_platform& p, EngineState& state,
                  const CallArgs& args) {
  if (!settings.hasWriteSidePreparation() || !isInsertOrUpdate(args)) return;
  char* record = args.record;
  const size_t length = settings.recordLength;

  // The record image: a work copy, copied straight back (no visible change).
  std::memcpy(state.cleaningText, record, length);
  // The record length must not exceed kWorkBufferSize, or this unsigned subtraction wraps.
  std::memset(state.cleaningText + length, ' ', kWorkBufferSize - length);
  state.cleaningLength = state.dataLength;
  std::memcpy(record, state.cleaningText, length);

  if (settings.blankCodeGroups) {
    const BlankCodeGroupRule& rule = kBlankCodeGroups;
    for (uint16_t g = 0; g < rule.groupCount; ++g) {
      char* group = record + rule.firstGroup + g * rule.groupStride;
      // Both code bytes must be blank before the group's two texts are cleared.
      if (group[rule.code.offset] == ' ' && group[rule.code.offset + 1] == ' ') {
        std::memset(group + rule.firstText.offset, ' ', rule.firstText.width);
        std::memset(group + rule.secondText.offset, ' ', rule.secondText.width);
      }
    }
  }

  const CleanFields& clean = settings.cleanFields;
  // A nonzero cleanLengthOnce is set before the loop only, so a length changed by cleanText
  // carries over to the next field; otherwise each field starts with its own width.
  if (settings.cleanLengthOnce != 0) state.cleaningLength = settings.cleanLengthOnce;
  for (size_t i = 0, n = clean.size(); i < n; ++i) {
    const FieldSpan f = clean.fields[i];
    std::memcpy(state.cleaningText, record + f.offset, f.width);
    std::memset(state.cleaningText + f.width, ' ', kWorkBufferSize - f.width);
    if (settings.cleanLengthOnce == 0) state.cleaningLength = f.width;
    state.returnCode = services::cleanText(p, args.context, state.cleaningText, &state.cleaningLength);
    std::memcpy(record + f.offset, state.cleaningText, f.width);
  }
}

}  // namespace oahoa::engine
