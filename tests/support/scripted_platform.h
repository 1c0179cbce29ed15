// Test doubles for the oahoa platform boundary: a scripted platform that records
// every call in order, on the public C++ view of the function table.
#ifndef OAHOA_TESTS_SUPPORT_SCRIPTED_PLATFORM_H
#define OAHOA_TESTS_SUPPORT_SCRIPTED_PLATFORM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fault_plan.h"
#include "oahoa/forwarding_platform.h"
#include "oahoa/platform.h"

namespace oahoa::testing {

// The C++ view of the table and the forwarding wrapper are the library's public ones.
using Platform = oahoa::Platform;
using ForwardingPlatform = oahoa::ForwardingPlatform;

// One recorded call of any platform function.
struct Event {
  enum Kind { manager, program, release, load, stop, date, time, upper, lower, note } kind = manager;
  std::string name;  // exact spelling for program/release/load; answered digits for date/time;
                     // the text of a note
  uint16_t operation = 0;       // manager: operation code on entry
  uint16_t statusOut = 0;       // manager: status answered
  int16_t keyNumber = 0;        // manager: key number on entry
  uint16_t dataLength = 0;      // manager: data length on entry; upper/lower: field length
  const void* data = nullptr;   // manager: data buffer; upper/lower: the field
  const void* key = nullptr;
  const void* positionBlock = nullptr;
  const void* textArg = nullptr;
  const void* wordArg = nullptr;
  std::vector<uint8_t> dataBytes;  // manager: leading data bytes on entry (capture limit)
  std::vector<uint8_t> keyBytes;   // manager: leading key bytes on entry (key width)
  // program: argument bytes on entry for the widths of the program's argument list
  // (empty for width 0 and for unknown programs); upper/lower: the field before the call.
  std::vector<std::vector<uint8_t>> args;
  std::vector<const void*> argPointers;  // program: every argument pointer
  int32_t result = 0;  // manager/program: return value; stop: the code; upper/lower: result
};

// What a record-manager hook sees and may change; status is what will be answered.
struct ManagerCallView {
  uint64_t callNumber;  // 1-based over all record-manager calls
  uint16_t operation;
  uint16_t status;
  void* positionBlock;
  void* data;
  uint16_t* dataLength;
  void* key;
  int16_t keyNumber;
  void* textArg;
  void* wordArg;
  int32_t result;  // the record manager's return value
};

// A scripted, recording platform. Record-manager calls answer, in this order of
// precedence: an injected fault; 12 for an open of a missing file (filesMustExist);
// the operation's status queue; the operation's default (0). The hook runs after that
// (not for injected faults) and may write data, key, data length and the status.
class ScriptedPlatform : public Platform {
 public:
  using ProgramBehaviour = std::function<int32_t(int argc, void** argv)>;
  using ManagerHook = std::function<void(ManagerCallView&)>;

  ScriptedPlatform();

  // --- record manager script ---
  void pushStatus(uint16_t operation, uint16_t status);
  void pushStatuses(uint16_t operation, std::initializer_list<uint16_t> statuses);
  void setDefaultStatus(uint16_t operation, uint16_t status);
  void setManagerHook(ManagerHook hook) { hook_ = std::move(hook); }
  // Bytes of the data buffer captured per operation: min(*dataLength, limit).
  void setDataCaptureLimit(uint16_t operation, uint16_t limit);
  // Bytes of the key buffer captured per operation.
  void setKeyCaptureWidth(uint16_t operation, uint16_t width);
  // The n-th record-manager call (1-based, all operations) answers status; forever
  // also every later call. A faulted call consumes nothing from the status queues.
  void failManagerCall(uint64_t n, uint16_t status, Mode mode = Mode::once);

  // --- files on disk (names compared with trailing spaces removed) ---
  bool filesMustExist = false;
  void addFile(std::string_view name) { files_.insert(trimName(name)); }
  void removeFile(std::string_view name) { files_.erase(trimName(name)); }
  bool hasFile(std::string_view name) const { return files_.count(trimName(name)) != 0; }

  // --- service programs (names without regard to case) ---
  void setProgram(std::string_view name, ProgramBehaviour behaviour);
  // Overrides the result of the program's next calls, after its behaviour ran.
  void pushProgramResult(std::string_view name, int32_t result);
  // The n-th call of the program (1-based, counted per program) returns result without
  // running its behaviour, or runs action instead; forever also every later call.
  void failProgramCall(std::string_view name, uint64_t n, int32_t result, Mode mode = Mode::once);
  void failProgramCall(std::string_view name, uint64_t n, ProgramBehaviour action,
                       Mode mode = Mode::once);
  // Catalog entries answered by the default SCONA02; lookupName is matched byte for
  // byte against the 8-byte key (padded with spaces).
  void addCatalogEntry(std::string_view lookupName, std::string_view fileName,
                       unsigned recordLength, unsigned pageSize);
  // Statuses answered by the next SCONA02 calls before the catalog is consulted;
  // 0 means "look the entry up".
  void pushCatalogStatus(unsigned status);

  // --- run-time ---
  std::set<std::string> missingLibraries;
  // The preload lists this platform gives, by OAHOA_PRELOAD_* number; a list
  // not here is left to the default platform (answered -1).
  std::map<int, std::vector<std::string>> preloadLists;
  void setDate(std::string_view yyyymmdd);
  void setTime(std::string_view hhmmsscc);
  // Each time call answers the current time, then advances it by step hundredths.
  void setTimeAdvancing(std::string_view hhmmsscc, unsigned stepHundredths = 1);
  bool stopped() const { return stopped_; }
  int32_t stopCode() const { return stopCode_; }

  // --- queries ---
  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> managerCalls() const;
  std::vector<Event> managerCalls(uint16_t operation) const;
  std::vector<Event> programCalls(std::string_view name) const;
  // Events of a kind; for program/release/load, name (any case) narrows it, if given.
  size_t count(Event::Kind kind, std::string_view name = {}) const;
  // Compact trace such as "program:SCONA02", "release:sconr995", "manager:0";
  // restricted to the given kinds when any are given.
  std::vector<std::string> eventNames(std::initializer_list<Event::Kind> kinds = {}) const;
  // The texts of the notes, in order.
  std::vector<std::string> notes() const;
  // Events recorded after stop_run (the engine should make none).
  size_t eventsAfterStop() const;
  void clearEvents() {
    events_.clear();
    stopIndex_ = 0;
  }

  // --- Platform ---
  int32_t recordManager(uint16_t* operation, uint16_t* status, void* positionBlock, void* data,
                        uint16_t* dataLength, void* key, int16_t* keyNumber, void* textArg,
                        void* wordArg) override;
  int32_t callProgram(const char* name, int argc, void** argv) override;
  void releaseProgram(const char* name) override;
  void* loadLibrary(const char* fileName) override;
  void stopRun(int32_t returnCode) override;
  void currentDate(char digits[8]) override;
  void currentTime(char digits[8]) override;
  uint8_t upperCase(char* field, uint16_t length) override;
  uint8_t lowerCase(char* field, uint16_t length) override;
  void note(const char* text) override;
  int preloadList(int list, const char* const** names) override;

  static std::string upperName(std::string_view name);
  static std::string trimName(std::string_view name);

 private:
  std::vector<const char*> preloadNames_;  // the list last answered, as C strings
  struct ManagerFault { FaultPlan plan; uint16_t status; };
  struct ProgramFault { FaultPlan plan; ProgramBehaviour action; };
  struct CatalogEntry { std::string fileName; unsigned recordLength, pageSize; };

  int32_t defaultProgram(const std::string& upper, int argc, void** argv);
  int32_t catalogRead(int argc, void** argv);

  std::vector<Event> events_;
  std::map<uint16_t, std::deque<uint16_t>> statusQueues_;
  std::map<uint16_t, uint16_t> defaultStatus_;
  std::map<uint16_t, uint16_t> dataLimit_;
  std::map<uint16_t, uint16_t> keyWidth_;
  std::vector<ManagerFault> managerFaults_;
  ManagerHook hook_;
  uint64_t managerCount_ = 0;

  std::set<std::string> files_;
  std::map<std::string, ProgramBehaviour> programs_;
  std::map<std::string, std::deque<int32_t>> programResults_;
  std::map<std::string, std::vector<ProgramFault>> programFaults_;
  std::map<std::string, uint64_t> programCount_;
  std::map<std::string, CatalogEntry> catalog_;
  std::deque<unsigned> catalogStatuses_;

  char date_[8];
  unsigned timeHundredths_ = 0;
  unsigned timeStep_ = 0;
  bool stopped_ = false;
  int32_t stopCode_ = 0;
  size_t stopIndex_ = 0;
  char libraryHandle_ = 0;
};

}  // namespace oahoa::testing

#endif  // OAHOA_TESTS_SUPPORT_SCRIPTED_PLATFORM_H
