// Scripted platform double: call recording, scripted record-manager answers and
// default service programs.
#include "scripted_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace oahoa::testing {

namespace {

// 8,640,000, the point where the scripted clock wraps to midnight.
constexpr unsigned kHundredthsPerDay = 24u * 60 * 60 * 100;
constexpr size_t kNameWidth = 44;  // file-name fields of the record manager and services
constexpr uint16_t kOpen = 0, kClose = 1, kCreate = 14;

// Argument widths of the known service programs; 0 = recorded by pointer only.
const std::map<std::string, std::vector<uint16_t>>& argumentWidths() {
  // Position i of a list is the width of argument i. Arguments beyond the end of a list, and those
  // of programs not listed, are recorded by pointer only as well. A width must not exceed what
  // callers really pass, because that many bytes are read.
  static const std::map<std::string, std::vector<uint16_t>> widths = {
      {"SCONA02", {0, 5, 174, 7, 4, 3}},
      {"SCONR995", {0, 8, 44, 44}},
      {"SCONR01", {0, 8, 44, 2, 2, 2}},
      {"OAHOR01", {0, 8, 8, 44, 2, 2, 2}},
      {"EXIST", {44, 2}},
      {"REMOVE", {44, 2}},
      {"SCONR31", {0, 8, 2, 2}},
      {"SCONR974", {0, 325}},
      {"SMENA04", {0, 5, 325, 60, 7, 4, 3}},
      {"QUITA", {0, 4096, 4}},
  };
  return widths;
}

Event makeEvent(Event::Kind kind, std::string name) {
  Event ev;
  ev.kind = kind;
  ev.name = std::move(name);
  return ev;
}

std::vector<uint8_t> bytesOf(const void* p, size_t n) {
  if (p == nullptr || n == 0) return {};
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

void writeDigits(char* dst, unsigned value, int width) {
  // Fills from the right with leading zeros and no terminator: 7 in width 4 gives 0007. Digits
  // that do not fit are dropped at the front, so 12345 would give 2345.
  for (int i = width - 1; i >= 0; --i) {
    dst[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void writeText(char* dst, std::string_view text, size_t width) {
  // Pads with spaces, cuts longer text at width and adds no terminator.
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(text.size(), width));
}

std::string nameAt(void* p) {
  // Reads all 44 bytes before trimming, so p must point to a full name field even when the name is
  // short.
  return ScriptedPlatform::trimName({static_cast<const char*>(p), kNameWidth});
}

bool argsPresent(int argc, void** argv, std::initializer_list<int> indexes) {
  if (argv == nullptr) return false;
  for (int i : indexes)
    if (i >= argc || argv[i] == nullptr) return false;
  return true;
}

unsigned parseDigits(std::string_view text, size_t from, size_t n) {
  unsigned v = 0;
  // Does no checking of its own; the text has to go through requireDigits first.
  for (size_t i = from; i < from + n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  return v;
}

void requireDigits(std::string_view text, const char* what) {
  if (text.size() != 8 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument(std::string(what) + ": eight digits expected");
}

}  // namespace

ScriptedPlatform::ScriptedPlatform() {
  std::memcpy(date_, "20260101", 8);
  // Noon: 360000 hundredths make one hour.
  timeHundredths_ = 12u * 360000;
  // Limits for the captured bytes: open and close record no data, create its first 32 bytes, and
  // all three record a full name field as the key.
  dataLimit_[kOpen] = 0;
  dataLimit_[kClose] = 0;
  dataLimit_[kCreate] = 32;
  keyWidth_[kOpen] = kNameWidth;
  keyWidth_[kClose] = kNameWidth;
  keyWidth_[kCreate] = kNameWidth;
}

std::string ScriptedPlatform::upperName(std::string_view name) {
  std::string out(name);
  // Folds ASCII letters only, independent of the locale. Programs are stored and looked up under
  // this form, so their spelling does not matter.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ScriptedPlatform::trimName(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '\0')) --end;
  return std::string(name.substr(0, end));
}

// ---------------------------------------------------------------- record manager

void ScriptedPlatform::pushStatus(uint16_t operation, uint16_t status) {
  // Each operation has its own queue, used up first in, first out by recordManager.
  statusQueues_[operation].push_back(status);
}
void ScriptedPlatform::pushStatuses(uint16_t operation, std::initializer_list<uint16_t> statuses) {
  for (uint16_t s : statuses) pushStatus(operation, s);
}
void ScriptedPlatform::setDefaultStatus(uint16_t operation, uint16_t status) {
  defaultStatus_[operation] = status;
}
void ScriptedPlatform::setDataCaptureLimit(uint16_t operation, uint16_t limit) {
  dataLimit_[operation] = limit;
}
void ScriptedPlatform::setKeyCaptureWidth(uint16_t operation, uint16_t width) {
  keyWidth_[operation] = width;
}
void ScriptedPlatform::failManagerCall(uint64_t n, uint16_t status, Mode mode) {
  // Here n counts manager calls of all operations together, unlike program faults, which count per
  // program name.
  managerFaults_.push_back({FaultPlan{n, mode}, status});
}

int32_t ScriptedPlatform::recordManager(uint16_t* operation, uint16_t* status,
                                        void* positionBlock, void* data, uint16_t* dataLength,
                                        void* key, int16_t* keyNumber, void* textArg,
                                        void* wordArg) {
  const uint16_t op = operation ? *operation : 0;
  // Counted from 1, as FaultPlan expects, and before anything else, so failed calls count too.
  const uint64_t n = ++managerCount_;
  // The event takes its copies of data and key before the hook runs and so shows what the caller
  // passed in; status and result are added at the end.
  Event ev = makeEvent(Event::manager, {});
  ev.operation = op;
  ev.keyNumber = keyNumber ? *keyNumber : 0;
  ev.dataLength = dataLength ? *dataLength : 0;
  ev.data = data;
  ev.key = key;
  ev.positionBlock = positionBlock;
  ev.textArg = textArg;
  ev.wordArg = wordArg;
  auto limit = dataLimit_.find(op);
  // Captures the smaller of the passed length and the operation's limit. An operation without a
  // limit is captured in full, but one without a key width records no key bytes.
  ev.dataBytes = bytesOf(data, std::min<size_t>(ev.dataLength,
                                                limit == dataLimit_.end() ? 0xFFFF : limit->second));
  auto width = keyWidth_.find(op);
  ev.keyBytes = bytesOf(key, width == keyWidth_.end() ? 0 : width->second);

  const ManagerFault* fault = nullptr;
  // The loop does not stop at the first match: when several faults fit the same call, the one
  // added last decides.
  for (const auto& f : managerFaults_)
    if (f.plan.failsAt(n)) fault = &f;

  ManagerCallView view{n, op, 0, positionBlock, data, dataLength, key, ev.keyNumber,
                       textArg, wordArg, 0};
  if (fault != nullptr) {
    // An injected fault bypasses the file check, the queue, the hook and the registration of a
    // created file. Queued statuses therefore stay for the next call, and the result stays 0.
    view.status = fault->status;
  } else {
    // The order decides the answer: a missing file first, then the queue, then the default, and 0
    // if none applies. An open refused with 12 takes nothing from the queue.
    if (op == kOpen && filesMustExist && (key == nullptr || !hasFile(nameAt(key)))) {
      view.status = 12;
    } else if (auto& q = statusQueues_[op]; !q.empty()) {
      view.status = q.front();
      q.pop_front();
    } else if (auto d = defaultStatus_.find(op); d != defaultStatus_.end()) {
      view.status = d->second;
    }
    // Runs after the status is chosen and before it is used, so what the hook leaves in view is
    // what the caller gets and what decides whether a create counts.
    if (hook_) hook_(view);
    // Only a create that ends with status 0 makes the file known, so a later open under
    // filesMustExist finds it.
    if (op == kCreate && view.status == 0 && key != nullptr) addFile(nameAt(key));
  }
  if (status) *status = view.status;
  ev.statusOut = view.status;
  ev.result = view.result;
  // Recorded last, so events that the hook causes stand before this one; callProgram does it the
  // other way round.
  events_.push_back(std::move(ev));
  return view.result;
}

// ---------------------------------------------------------------- programs

void ScriptedPlatform::setProgram(std::string_view name, ProgramBehaviour behaviour) {
  // Takes the place of the default behaviour for that name altogether.
  programs_[upperName(name)] = std::move(behaviour);
}
void ScriptedPlatform::pushProgramResult(std::string_view name, int32_t result) {
  // Replaces only the return value: the program still runs and its effects on the arguments
  // remain.
  programResults_[upperName(name)].push_back(result);
}
void ScriptedPlatform::failProgramCall(std::string_view name, uint64_t n, int32_t result,
                                       Mode mode) {
  // The wrapped action returns the number and leaves the arguments untouched. The other overload
  // takes an action that may also write to them.
  failProgramCall(name, n, [result](int, void**) { return result; }, mode);
}
void ScriptedPlatform::failProgramCall(std::string_view name, uint64_t n,
                                       ProgramBehaviour action, Mode mode) {
  programFaults_[upperName(name)].push_back({FaultPlan{n, mode}, std::move(action)});
}

void ScriptedPlatform::addCatalogEntry(std::string_view lookupName, std::string_view fileName,
                                       unsigned recordLength, unsigned pageSize) {
  // The limits are the widths catalogRead works with: 8 for the lookup name, 44 for the file name
  // and four digits for each number.
  if (lookupName.size() > 8 || fileName.size() > kNameWidth || recordLength > 9999 ||
      pageSize > 9999)
    throw std::invalid_argument("catalog entry does not fit the file definition");
  std::string key(lookupName);
  // Padded to 8 because catalogRead searches with the first 8 bytes of the definition exactly as
  // they stand; case counts here too.
  key.resize(8, ' ');
  catalog_[key] = {std::string(fileName), recordLength, pageSize};
}
void ScriptedPlatform::pushCatalogStatus(unsigned status) { catalogStatuses_.push_back(status); }

int32_t ScriptedPlatform::catalogRead(int argc, void** argv) {
  if (!argsPresent(argc, argv, {2, 3})) return 0;
  char* def = static_cast<char*>(argv[2]);
  char* status = static_cast<char*>(argv[3]);
  // A queued status other than 0 is answered at once and leaves the definition unchanged, 12 as
  // 0000012. A queued 0 is used up and lets the normal lookup go on.
  if (!catalogStatuses_.empty()) {
    unsigned s = catalogStatuses_.front();
    catalogStatuses_.pop_front();
    if (s != 0) {
      writeDigits(status, s, 7);
      return 0;
    }
  }
  auto it = catalog_.find(std::string(def, 8));
  if (it == catalog_.end()) {
    writeDigits(status, 4, 7);
    return 0;
  }
  // The name fills bytes 8 to 51, the record length 166 to 169 and the page size 170 to 173, which
  // ends the 174 bytes listed for this argument in argumentWidths. The bytes between are left as
  // the caller had them.
  writeText(def + 8, it->second.fileName, kNameWidth);
  writeDigits(def + 166, it->second.recordLength, 4);
  writeDigits(def + 170, it->second.pageSize, 4);
  writeDigits(status, 0, 7);
  return 0;
}

int32_t ScriptedPlatform::defaultProgram(const std::string& upper, int argc, void** argv) {
  // Programs without a branch here, or called with a needed argument absent, do nothing and return
  // 0.
  if (upper == "SCONA02") return catalogRead(argc, argv);
  if (upper == "EXIST" && argsPresent(argc, argv, {0, 1})) {
    std::memcpy(argv[1], hasFile(nameAt(argv[0])) ? "00" : "35", 2);
  } else if (upper == "OAHOR01" && argsPresent(argc, argv, {3, 6})) {
    addFile(nameAt(argv[3]));
    std::memcpy(argv[6], "00", 2);
  } else if (upper == "REMOVE" && argsPresent(argc, argv, {0, 1})) {
    // Asked before the removal, because afterwards the answer would always be 35.
    const bool existed = hasFile(nameAt(argv[0]));
    removeFile(nameAt(argv[0]));
    std::memcpy(argv[1], existed ? "00" : "35", 2);
  }
  return 0;
}

int32_t ScriptedPlatform::callProgram(const char* name, int argc, void** argv) {
  const std::string spelled = name ? name : "";
  const std::string upper = upperName(spelled);
  // Kept as an index, not a reference: a nested call may add events and make the vector move its
  // contents.
  const size_t index = events_.size();
  {
    Event ev = makeEvent(Event::program, spelled);
    const int n = (argv == nullptr || argc < 0) ? 0 : argc;
    auto widths = argumentWidths().find(upper);
    for (int i = 0; i < n; ++i) {
      ev.argPointers.push_back(argv[i]);
      const bool known = widths != argumentWidths().end() &&
                         static_cast<size_t>(i) < widths->second.size();
      ev.args.push_back(known ? bytesOf(argv[i], widths->second[i]) : std::vector<uint8_t>{});
    }
    events_.push_back(std::move(ev));  // before running it, so nested calls stay in order
  }
  // Counted per upper-case name from 1, so EXIST and exist share one count.
  const uint64_t n = ++programCount_[upper];
  const ProgramFault* fault = nullptr;
  for (const auto& f : programFaults_[upper])
    if (f.plan.failsAt(n)) fault = &f;

  int32_t result;
  if (fault != nullptr) {
    // A fault runs instead of the program and leaves queued results for the next call. As with the
    // manager, the last matching fault wins.
    result = fault->action(argc, argv);
  } else {
    auto custom = programs_.find(upper);
    result = custom != programs_.end() ? custom->second(argc, argv)
                                       : defaultProgram(upper, argc, argv);
    // Looked at after the program has run, so results that the program itself queues for its own
    // name can already apply to this call.
    if (auto& q = programResults_[upper]; !q.empty()) {
      result = q.front();
      q.pop_front();
    }
  }
  events_[index].result = result;
  return result;
}

// ---------------------------------------------------------------- run-time

void ScriptedPlatform::releaseProgram(const char* name) {
  events_.push_back(makeEvent(Event::release, name ? name : ""));
}

void* ScriptedPlatform::loadLibrary(const char* fileName) {
  const std::string spelled = fileName ? fileName : "";
  events_.push_back(makeEvent(Event::load, spelled));
  // missingLibraries is compared with the exact spelling, without case folding. All other names
  // get the same non-null handle.
  return missingLibraries.count(spelled) ? nullptr : &libraryHandle_;
}

int ScriptedPlatform::preloadList(int list, const char* const** names) {
  const auto it = preloadLists.find(list);
  if (it == preloadLists.end()) return -1;
  // The caller gets pointers into the strings of preloadLists, held in a vector that the next
  // successful call refills; both must stay unchanged while the list is in use. A list number that
  // is not known gives -1, an empty list 0.
  preloadNames_.clear();
  for (const std::string& name : it->second) preloadNames_.push_back(name.c_str());
  *names = preloadNames_.data();
  return static_cast<int>(preloadNames_.size());
}

void ScriptedPlatform::stopRun(int32_t returnCode) {
  Event ev = makeEvent(Event::stop, {});
  ev.result = returnCode;
  events_.push_back(std::move(ev));
  // Returns to the caller like any other call. The index just behind the first stop is kept, so
  // eventsAfterStop also counts a second stop, while stopCode_ takes the latest code.
  if (!stopped_) stopIndex_ = events_.size();
  stopped_ = true;
  stopCode_ = returnCode;
}

void ScriptedPlatform::setDate(std::string_view yyyymmdd) {
  requireDigits(yyyymmdd, "date");
  std::memcpy(date_, yyyymmdd.data(), 8);
}

void ScriptedPlatform::setTimeAdvancing(std::string_view hhmmsscc, unsigned stepHundredths) {
  requireDigits(hhmmsscc, "time");
  unsigned h = parseDigits(hhmmsscc, 0, 2), m = parseDigits(hhmmsscc, 2, 2),
           s = parseDigits(hhmmsscc, 4, 2), c = parseDigits(hhmmsscc, 6, 2);
  if (h > 23 || m > 59 || s > 59) throw std::invalid_argument("time out of range");
  // 01020304 becomes ((1*60+2)*60+3)*100+4 = 372304. State changes only after the checks, so a
  // refused time leaves the clock as it was.
  timeHundredths_ = ((h * 60 + m) * 60 + s) * 100 + c;
  timeStep_ = stepHundredths;
}

void ScriptedPlatform::setTime(std::string_view hhmmsscc) { setTimeAdvancing(hhmmsscc, 0); }

void ScriptedPlatform::currentDate(char digits[8]) {
  std::memcpy(digits, date_, 8);
  events_.push_back(makeEvent(Event::date, std::string(date_, 8)));
}

void ScriptedPlatform::currentTime(char digits[8]) {
  const unsigned t = timeHundredths_;
  writeDigits(digits, t / 360000, 2);
  writeDigits(digits + 2, t / 6000 % 60, 2);
  writeDigits(digits + 4, t / 100 % 60, 2);
  writeDigits(digits + 6, t % 100, 2);
  // The caller sees the time before the step. From 23595999 with a step of 2, this call answers
  // 23595999 and the next one 00000001.
  timeHundredths_ = (t + timeStep_) % kHundredthsPerDay;
  events_.push_back(makeEvent(Event::time, std::string(digits, 8)));
}

static uint8_t foldCase(std::vector<Event>& events, Event::Kind kind, char* field,
                        uint16_t length, bool toUpper) {
  Event ev = makeEvent(kind, {});
  ev.data = field;
  ev.dataLength = length;
  if (field != nullptr) {
    // Copied before the loop changes the field, so the event shows the input. A null field is
    // still recorded, without bytes.
    ev.args.push_back(bytesOf(field, length));
    for (uint16_t i = 0; i < length; ++i) {
      char& c = field[i];
      if (toUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  events.push_back(std::move(ev));
  return 0;
}

uint8_t ScriptedPlatform::upperCase(char* field, uint16_t length) {
  return foldCase(events_, Event::upper, field, length, true);
}
uint8_t ScriptedPlatform::lowerCase(char* field, uint16_t length) {
  return foldCase(events_, Event::lower, field, length, false);
}

void ScriptedPlatform::note(const char* text) {
  events_.push_back(makeEvent(Event::note, text ? text : ""));
}

// ---------------------------------------------------------------- queries

std::vector<std::string> ScriptedPlatform::notes() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == Event::note) out.push_back(e.name);
  return out;
}

std::vector<Event> ScriptedPlatform::managerCalls() const {
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.kind == Event::manager) out.push_back(e);
  return out;
}

std::vector<Event> ScriptedPlatform::managerCalls(uint16_t operation) const {
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.kind == Event::manager && e.operation == operation) out.push_back(e);
  return out;
}

std::vector<Event> ScriptedPlatform::programCalls(std::string_view name) const {
  const std::string upper = upperName(name);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.kind == Event::program && upperName(e.name) == upper) out.push_back(e);
  return out;
}

size_t ScriptedPlatform::count(Event::Kind kind, std::string_view name) const {
  const std::string upper = upperName(name);
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
    // An empty name counts all events of the kind; otherwise case is ignored.
    return e.kind == kind && (name.empty() || upperName(e.name) == upper);
  }));
}

std::vector<std::string> ScriptedPlatform::eventNames(
    std::initializer_list<Event::Kind> kinds) const {
  // Indexed by the numeric value of the kind, so the order must follow Event::Kind.
  static const char* const kindNames[] = {"manager", "program", "release", "load", "stop",
                                          "date",    "time",    "upper",   "lower", "note"};
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // An empty list of kinds selects everything.
    if (kinds.size() != 0 && std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end())
      continue;
    std::string s = kindNames[e.kind];
    // Gives texts such as manager:14, program:EXIST or stop:0; the date, time and case-folding
    // events appear by kind alone.
    switch (e.kind) {
      case Event::manager: s += ":" + std::to_string(e.operation); break;
      case Event::program: case Event::release: case Event::load: case Event::note:
        s += ":" + e.name;
        break;
      case Event::stop: s += ":" + std::to_string(e.result); break;
      default: break;
    }
    out.push_back(std::move(s));
  }
  return out;
}

size_t ScriptedPlatform::eventsAfterStop() const {
  return stopped_ ? events_.size() - stopIndex_ : 0;
}

}  // namespace oahoa::testing
