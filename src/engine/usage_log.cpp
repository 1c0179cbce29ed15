// The usage-log record: started from the CommonArea at the start of a call,
// completed and handed to the log services at its end.
#include <cstring>

#include "layouts/display_number.h"
#include "oahoa/common_area.h"
#include "engine/call.h"
#include "engine/display_codes.h"
#include "oahoa/record_layouts.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

namespace log = records::usage;

void copyFrom(char* record, size_t at, const char* context, size_t offset, size_t width) {
  std::memcpy(record + at, context + offset, width);
}

}  // namespace

// Fills state.logRecord in place; the record has to stay untouched until finishUsageLog adds the
// end values and hands it on. The operation must be read here, because finishUsageLog later
// overwrites the caller's operation field.
void startUsageLog(Call& c) {
  EngineState& st = c.state;
  const char* ctx = c.args.context;
  const char* op = c.args.operation;
  char* rec = st.logRecord;

  // The id is copied without its terminator over a blanked field, so a shorter id ends up
  // space-padded. It has to fit in kLogProgramIdWidth.
  const size_t idLength = std::strlen(c.settings.logId);
  std::memset(st.logProgramId, ' ', kLogProgramIdWidth);
  std::memcpy(st.logProgramId, c.settings.logId, idLength);

  copyFrom(rec, log::kSourceKey, ctx, common_area::kLogSourceKey, 18);
  copyFrom(rec, log::kSourceFirst, ctx, common_area::kLogSourceFirst, 8);
  services::currentDate(c.platform, rec + log::kStartDate);
  services::currentTime(c.platform, rec + log::kStartTime);
  // Sixteen '0' characters, the width of an eight-digit date plus an eight-digit time, hold the
  // place until finishUsageLog writes the real end values.
  std::memset(rec + log::kEndDate, '0', 16);
  copyFrom(rec, log::kSourceText, ctx, common_area::kLogSourceText, 100);
  // The CommonArea supplies 100 characters; the next 100 are blanked so that no text from an
  // earlier call stays in the reused record.
  std::memset(rec + log::kSourceText + 100, ' ', 100);
  copyFrom(rec, log::kSourceCode, ctx, common_area::kLogSourceCode, 4);
  // Operations are recognised by their exact digits: the log counts what the caller wrote.
  if (operationTextIs<record_manager::kGetNext>(op))
    std::memset(rec + log::kProgramId, ' ', 20);
  else
    std::memcpy(rec + log::kProgramId, st.logProgramId, 20);
  copyFrom(rec, log::kSourceSecond, ctx, common_area::kLogSourceSecond, 8);
  std::memcpy(rec + log::kExtraCode, "00", 2);
  std::memcpy(rec + log::kExtraNumber, "0000000", 7);
  std::memset(rec + log::kExtraText, ' ', 4);
  // Twenty-one zeros make three seven-digit counters. Offset 6 is the last digit of a counter, so
  // an insert leaves 0000001 in the first and zeros in the other two; an operation that is none of
  // the three leaves all at zero.
  std::memcpy(rec + log::kInsertCount, "000000000000000000000", 21);
  if (operationTextIs<record_manager::kInsert>(op)) rec[log::kInsertCount + 6] = '1';
  if (operationTextIs<record_manager::kUpdate>(op)) rec[log::kUpdateCount + 6] = '1';
  if (operationTextIs<record_manager::kDelete>(op)) rec[log::kDeleteCount + 6] = '1';
  rec[log::kRunMode] = ctx[common_area::kRunMode];
}

void finishUsageLog(Call& c) {
  EngineState& st = c.state;
  const CallArgs& a = c.args;
  // The end values go in before completeLog, which receives the whole record.
  services::currentDate(c.platform, st.logRecord + log::kEndDate);
  services::currentTime(c.platform, st.logRecord + log::kEndTime);
  st.returnCode = services::completeLog(c.platform, a.context, st.logRecord);
  // These lines write into the caller's own parameter fields, which storeLog then receives.
  // Anything that still needs the caller's operation, key number or open mode has to run before
  // this point.
  std::memcpy(a.operation, "00002", 5);
  std::memcpy(a.keyNumber, "0000", 4);
  std::memcpy(a.openMode, "000", 3);
  // The result of the store replaces that of the completion, so returnCode ends up as the store's.
  st.returnCode = services::storeLog(c.platform, a.context, a.operation, st.logRecord, st.logWorkBlock,
                                     a.status, a.keyNumber, a.openMode);
}

}  // namespace oahoa::engine
