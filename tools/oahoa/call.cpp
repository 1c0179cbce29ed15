// `oahoa call`: one call of one entry point, in this process, with a fresh
// CommonArea started as OAHOAINI starts one; prints the status, its meaning, the return code and
// the record and key buffers as they came back.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "byte_escapes.h"
#include "command_line.h"
#include "sane_start.h"
#include "commands.h"
#include "data_root.h"
#include "json_csv.h"
#include "manager_texts.h"
#include "numbers.h"
#include "oahoa/common_area.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/oahoa.h"
#include "oahoa/recman.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

// Room after every buffer, so that a call writing past a width cannot reach other memory.
constexpr size_t kSlack = 256;

// Built from kEntryTable each time the help is printed, so a new table row shows up without a
// change here.
std::string entryList() {
  std::string out = "  ENTRY     PARAMS  RECORD  KEY BUFFERS (key number: width)\n";
  char line[160];
  for (const EntryPointSettings& e : kEntryTable) {
    std::string keys;
    const size_t n = e.keyBuffers.size();
    for (size_t i = 0; i < n; ++i) {
      const KeyBufferRoute& r = e.keyBuffers.routes[i];
      // A route to parameter 3 uses the record as its key buffer, so there is no --key-buffer to
      // offer for it.
      if (r.parameter < 4) continue;
      keys += std::string(keys.empty() ? "" : ", ") + r.keyNumber + ": " + std::to_string(r.width);
    }
    std::snprintf(line, sizeof line, "  %-8s  %6u  %6u  %s\n", e.entryName, e.parameterCount, e.recordLength,
                  keys.c_str());
    out += line;
  }
  return out;
}

// An encoding that is not text, digits or uint16 is listed as a single byte, 0 to 255.
std::string fieldList() {
  std::string out;
  for (const common_area::Field& f : common_area::kFields) {
    const char* kind = f.encoding == common_area::Encoding::text     ? "text"
                       : f.encoding == common_area::Encoding::digits ? "digits"
                       : f.encoding == common_area::Encoding::uint16 ? "number 0-65535"
                                                                 : "number 0-255";
    char line[120];
    std::snprintf(line, sizeof line, "  %-22s offset %6zu  width %3zu  %s\n", std::string(f.name).c_str(),
                  f.offset, f.width, kind);
    out += line;
  }
  return out;
}

void printHelp() {
  std::cout
      << "usage: oahoa call ENTRY --op N [--key K] [--mode M]\n"
         "                  [--record TEXT | --record-file F] [--key-buffer K=TEXT ...]\n"
         "                  [--set FIELD=VALUE ...] [--hex] [--json] [--root DIR]\n"
         "\n"
         "Calls one entry point of the library in this process against the data root\n"
         "($OAHOA_DATA, else ./oahoa-data), and prints the status with its meaning, the\n"
         "return code, the record and the key buffers as they came back. The CommonArea\n"
         "starts as OAHOAINI.cpy starts it: spaces, textCaseMode T (names kept as typed),\n"
         "tempDriveLetter C, logSourceFirst BATCHJOB, managerWordArg 0; --set changes\n"
         "a field of it. Text is shown with non-printable bytes as \\xHH and a\n"
         "backslash as \\\\; the same escapes are read in --record and --key-buffer.\n"
         "\n"
         "  --op N            operation: a number (5, 00005, 105 with a lock bias) or a name\n"
         "  --key K           key number, 0 to 9999 (default 0)\n"
         "  --mode M          open mode, -999 to 999 (default 0; -2 is read-only, sent as \"00r\")\n"
         "  --record TEXT     the start of the record; the rest is spaces\n"
         "  --record-file F   the record's bytes from a file (a final newline is dropped)\n"
         "  --key-buffer K=TEXT  the key buffer that key number K uses (entry points with\n"
         "                    key-buffer parameters; the table below lists them); the others\n"
         "                    are spaces\n"
         "  --set FIELD=VALUE a CommonArea field by name (fields below)\n"
         "  --hex             the record and key buffers as a hex dump\n"
         "  --json            one JSON object instead of the text form\n"
         "The status starts as ------- (0000000 for a close request, which leaves the\n"
         "status as it was passed). A call that still has ------- in it made no\n"
         "record-manager call: for instance OAHOA04, OAHOA46 and OAHOA86 with a key number\n"
         "outside their key-buffer map. It is shown as \"no call was made\".\n"
         "\n"
         "Exit status: 0 when the call answered status 0 with return code 0; 1 when it\n"
         "answered another status (4 key not found, 9 end of file, ...) or a non-zero\n"
         "return code, the output is printed all the same; 2 for a wrong command line;\n"
         "3 when no call was made (the status was left untouched).\n"
         "\nOperations:\n"
      << operationList() << "\nStatuses:\n"
      << statusList() << "\nEntry points:\n"
      << entryList() << "\nCommonArea fields:\n"
      << fieldList();
}

// Brings a number or a name to the five digits the library takes: "5" and "00005" both give
// "00005". A negative code stands for every kind of bad input and ends in the one error below.
std::string operationDigits(const std::string& text) {
  long code = -1;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    // Longer numbers are not converted and keep -1, which also keeps stol from meeting a value it
    // cannot hold.
    if (text.size() <= 5) code = std::stol(text);
  } else {
    code = operationCode(text);
  }
  if (code < 0)
    throw UsageError("bad operation \"" + text + "\": give 0 to 99999 or a name such as get-equal; "
                     "`oahoa call --help` lists them");
  char digits[24];
  std::snprintf(digits, sizeof digits, "%05ld", code);
  return digits;
}

// A signed three-digit display number: the last character carries the sign
// of a negative value in its upper four bits ("00r" is -2).
std::string openModeDigits(const std::string& text) {
  // A value already in the signed form is passed on unchanged. It is tested first because its last
  // character, p to y, is not a digit.
  if (text.size() == 3 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' &&
      text[2] >= 'p' && text[2] <= 'y')
    return text;
  const long mode = parseNumber(text, -999, 999, "open mode");
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03ld", mode < 0 ? -mode : mode);
  // For -2 the digits are "002"; the last one becomes 0x70 | 2 = 0x72, which is "r", so the mode
  // is sent as "00r".
  if (mode < 0) digits[2] = static_cast<char>(0x70 | (digits[2] - '0'));
  return std::string(digits, 3);
}

// Overwrites one field of the common area in place, never beyond the field's width. The start
// values must already be there, or they would undo the change.
void setField(std::vector<char>& common, const std::string& assignment) {
  // Splits at the first equals sign, so the value may contain others.
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) throw UsageError("--set wants FIELD=VALUE, got \"" + assignment + "\"");
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const common_area::Field* field = nullptr;
  for (const common_area::Field& f : common_area::kFields)
    if (equalsIgnoreCase(f.name, name)) field = &f;
  if (!field) throw UsageError("unknown CommonArea field \"" + name + "\"; `oahoa call --help` lists the fields");
  char* at = common.data() + field->offset;
  const std::string what = "value for " + std::string(field->name);
  switch (field->encoding) {
    case common_area::Encoding::text: {
      // Escapes are resolved before the length is checked, so "\x41" counts as one byte against
      // the width.
      const std::string bytes = unescape(value, "--set " + name);
      if (bytes.size() > field->width)
        throw UsageError("--set " + name + ": at most " + std::to_string(field->width) + " bytes, got " +
                         std::to_string(bytes.size()));
      // Copies the full width, so nothing of the start value is left behind a shorter text.
      std::memcpy(at, padded(bytes, field->width).data(), field->width);
      break;
    }
    case common_area::Encoding::digits: {
      if (value.empty() || value.size() > field->width || value.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("bad " + what + " \"" + value + "\": give up to " + std::to_string(field->width) + " digits");
      // Digits are set to the right with zeros in front: 7 in a field of width 4 becomes "0007".
      std::memcpy(at, (std::string(field->width - value.size(), '0') + value).data(), field->width);
      break;
    }
    case common_area::Encoding::uint16: {
      const auto v = static_cast<uint16_t>(parseNumber(value, 0, 65535, what));
      // Stores the number in the byte order of this machine. memcpy is used because the offset
      // need not be aligned for a uint16_t.
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case common_area::Encoding::byte:
      *at = static_cast<char>(parseNumber(value, 0, 255, what));
      break;
  }
}

// Reads in binary mode so that every byte arrives unchanged.
std::string readRecordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read --record-file " + path + "; check the path");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Drops one newline at most, so a full-length record saved with a line end still passes the
  // length check. A record whose real last byte is X'0A' needs an extra newline after it.
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return bytes;
}

// One key-buffer argument of the call. Its storage is kept in a separate vector at the same index.
struct KeyBuffer {
  // Key numbers of all routes to this parameter, joined by commas as in "0001,0002"; empty when no
  // route names it.
  std::string keyNumber;
  size_t parameter;  // index in the argument list
  size_t width;
};

// Text that follows a label on its line. In hex form every dump line begins with a newline, so the
// dump starts below the label; in text form trailing spaces are cut and counted.
std::string shown(const std::string& bytes, bool hex, const std::string& indent) {
  if (hex) {
    std::string dump = hexDump(bytes), out;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) out += "\n" + indent + line;
    return out;
  }
  // A record of 325 bytes that holds KEY-A and then spaces prints as "KEY-A" with a remark about
  // 320 trailing spaces.
  const std::string trimmed = trimRight(bytes);
  std::string out = " \"" + escape(trimmed) + "\"";
  if (trimmed.size() < bytes.size())
    out += "  (" + std::to_string(bytes.size()) + " bytes; " + std::to_string(bytes.size() - trimmed.size()) +
           " trailing spaces not shown)";
  return out;
}

// What the status starts as. A close request leaves the status as it was
// passed, so it starts as zeros; any other call starts with kUntouched, which
// a call that reached the record manager always overwrites with digits.
constexpr const char* kUntouched = "-------";
// Kept apart from the exit status for a failed call, so a script can tell that nothing was read or
// written.
constexpr int kExitNoCall = 3;

// The remainder by 100 takes off a lock bias, so 105 is treated as 5. Both start values are seven
// characters long, since the string itself serves as the status buffer of the call.
std::string startingStatus(const std::string& operation) {
  return std::stoul(operation) % 100 == recman::kClose ? "0000000" : kUntouched;
}

// A close request starts from zeros, so it never counts as untouched here and is judged by its
// status like other calls.
bool untouched(const std::string& status) { return status == kUntouched; }

// Says on stderr that the call made no record-manager call, and why when the
// key-buffer map of the entry point tells it; the exit status for it.
int reportNoCall(const EntryPointSettings& e, const std::string& keyNumber) {
  // Stays empty unless the map is closed and the key number is not in it; the message then gives
  // no reason.
  std::string why;
  if (e.keyBuffers.otherKeys == OtherKeys::closed) {
    std::string known;
    bool mapped = false;
    for (size_t i = 0; i < e.keyBuffers.size(); ++i) {
      known += std::string(known.empty() ? "" : ", ") + e.keyBuffers.routes[i].keyNumber;
      mapped = mapped || keyNumber == e.keyBuffers.routes[i].keyNumber;
    }
    if (!mapped) why = ": key number " + keyNumber + " is outside its key-buffer map (" + known + ")";
  }
  std::fprintf(stderr, "oahoa: %s made no record-manager call and left the status untouched%s; nothing was read or written\n",
               e.entryName, why.c_str());
  return kExitNoCall;
}

}  // namespace

// Checks the whole command line, builds one buffer for each parameter, makes the call, and prints
// what is in the buffers afterwards. Wrong input throws UsageError before the library is called.
int runCall(int argc, char** argv) {
  Args args("call", argc, argv,
            {{"root", "op", "key", "mode", "record", "record-file", "key-buffer", "set"}, {"hex", "json"}});
  if (args.help()) {
    printHelp();
    return kExitOk;
  }
  args.expectPositional(1, 1, "ENTRY");
  // Must come before requireDataRoot and the call, which both depend on the chosen root.
  if (auto root = args.value("root")) useDataRoot(*root);
  const std::string entryName = args.positional()[0];
  size_t index = 0;
  // The index found here is how oahoa_call_entry is told which entry point to run, so it must stay
  // paired with settings.
  const EntryPointSettings* settings = findEntry(entryName, &index);
  if (!settings) throw UsageError("unknown entry point " + entryName + "; `oahoa call --help` lists them");
  const auto op = args.value("op");
  if (!op) throw UsageError("missing --op N, the operation (5 or get-equal, 2 or insert, ...); `oahoa call --help` lists them");
  const std::string operation = operationDigits(*op);
  // Four digits and the terminator; the limit of 9999 is what makes this size enough.
  char keyDigits[5];
  std::snprintf(keyDigits, sizeof keyDigits, "%04ld", parseNumber(args.value("key").value_or("0"), 0, 9999, "key number"));
  const std::string openMode = openModeDigits(args.value("mode").value_or("0"));
  if (args.has("record") && args.has("record-file")) throw UsageError("give --record or --record-file, not both");

  // The order matters: spaces everywhere, then the start values, then the --set changes on top of
  // them.
  std::vector<char> common(common_area::kCommonAreaSize + kSlack, ' ');
  sane_start::apply(common.data());
  for (const std::string& s : args.all("set")) setField(common, s);

  std::string recordBytes = args.has("record") ? unescape(*args.value("record"), "--record")
                            : args.has("record-file") ? readRecordFile(*args.value("record-file"))
                                                      : std::string();
  // A shorter record is fine, because the buffer below is filled with spaces first; a longer one
  // is refused and not cut.
  if (recordBytes.size() > settings->recordLength)
    throw UsageError("the record is " + std::to_string(recordBytes.size()) + " bytes; " + settings->entryName +
                     " records are " + std::to_string(settings->recordLength));
  std::vector<char> record(settings->recordLength + kSlack, ' ');
  std::memcpy(record.data(), recordBytes.data(), recordBytes.size());

  // Key buffers: parameters 4 up to the status, each as wide as the widest route to it.
  std::vector<KeyBuffer> keyBuffers;
  // Six parameters are fixed: common area, operation and record before the key buffers, status,
  // key number and open mode after them. An entry with 8 parameters therefore has 2 key buffers,
  // at indexes 3 and 4.
  const size_t keyParameters = settings->parameterCount - 6u;
  for (size_t p = 0; p < keyParameters; ++p) {
    KeyBuffer kb{"", 3 + p, 0};
    // Several key numbers may share one parameter; the buffer takes the largest width so that it
    // is long enough for each of them.
    for (size_t i = 0; i < settings->keyBuffers.size(); ++i) {
      const KeyBufferRoute& r = settings->keyBuffers.routes[i];
      if (r.parameter == p + 4) {
        kb.keyNumber += std::string(kb.keyNumber.empty() ? "" : ",") + r.keyNumber;
        kb.width = std::max<size_t>(kb.width, r.width);
      }
    }
    // No route names this parameter, so it gets the length of the record rather than an empty
    // buffer.
    if (kb.width == 0) kb.width = settings->recordLength;
    keyBuffers.push_back(kb);
  }
  std::vector<std::vector<char>> keyStorage;
  for (const KeyBuffer& kb : keyBuffers) keyStorage.emplace_back(kb.width + kSlack, ' ');
  for (const std::string& assignment : args.all("key-buffer")) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos) throw UsageError("--key-buffer wants K=TEXT (K a key number), got \"" + assignment + "\"");
    char wanted[5];
    // Brought to four digits, so that "4" matches the "0004" in the routes.
    std::snprintf(wanted, sizeof wanted, "%04ld", parseNumber(assignment.substr(0, eq), 0, 9999, "key number of --key-buffer"));
    // The size of the list stands for "not found". The search puts commas around both sides so
    // that only a whole key number in the joined list can match.
    size_t which = keyBuffers.size();
    for (size_t i = 0; i < keyBuffers.size(); ++i)
      if (("," + keyBuffers[i].keyNumber + ",").find("," + std::string(wanted) + ",") != std::string::npos) which = i;
    if (which == keyBuffers.size())
      throw UsageError(std::string(settings->entryName) + " has no key-buffer parameter for key " + wanted +
                       (keyBuffers.empty() ? " (it takes none; the key is in the record)" : "") +
                       "; `oahoa call --help` lists the key buffers of each entry point");
    const std::string bytes = unescape(assignment.substr(eq + 1), "--key-buffer");
    // Checked against the width without the slack, which is there only for the call itself.
    if (bytes.size() > keyBuffers[which].width)
      throw UsageError("--key-buffer " + std::string(wanted) + ": at most " + std::to_string(keyBuffers[which].width) +
                       " bytes, got " + std::to_string(bytes.size()));
    std::memcpy(keyStorage[which].data(), bytes.data(), bytes.size());
  }

  requireDataRoot();  // the library would make a missing data root silently

  // The call gets its own writable copies, so operation, keyDigits and openMode still hold what
  // was asked when the report is printed.
  std::string operationField = operation, status = startingStatus(operation), keyNumber = keyDigits, mode = openMode;
  // One pointer for each parameter, in calling order. The buffers behind them must not be resized
  // or destroyed before the call returns, as only their addresses are passed.
  std::vector<void*> argvBuffers(settings->parameterCount);
  argvBuffers[0] = common.data();
  argvBuffers[1] = operationField.data();
  argvBuffers[2] = record.data();
  for (size_t i = 0; i < keyBuffers.size(); ++i) argvBuffers[keyBuffers[i].parameter] = keyStorage[i].data();
  argvBuffers[settings->statusIndex()] = status.data();
  argvBuffers[settings->keyNumberIndex()] = keyNumber.data();
  argvBuffers[settings->openModeIndex()] = mode.data();

  // The return code is kept before the release, so that it is the code of this call which is
  // reported.
  const int32_t returnCode = oahoa_call_entry(static_cast<int>(index), argvBuffers.data());
  oahoa_release_all();  // closes what the call left open

  const bool numeric = status.find_first_not_of("0123456789") == std::string::npos;
  // A status that is not all digits gives 0 here, so every later test for success must look at
  // numeric as well.
  const unsigned statusValue = numeric ? static_cast<unsigned>(std::stoul(status)) : 0;
  const bool noCall = untouched(status);
  const std::string meaning = noCall    ? "no call was made"
                              : numeric ? std::string(statusMeaning(statusValue))
                                        : "not a status";
  // Takes only the record's own length and leaves out the slack behind it.
  const std::string recordOut(record.data(), settings->recordLength);
  // The lock bias is removed for the name only; the operation is still printed as it was sent.
  const std::string opName(operationName(static_cast<unsigned>(std::stoul(operation)) % 100));

  if (args.flag("json")) {
    Json out = Json::object();
    out["entry"] = jsonText(settings->entryName);
    out["operation"] = jsonText(operation);
    out["key_number"] = jsonText(keyDigits);
    out["open_mode"] = jsonText(openMode);
    out["status"] = jsonText(status);
    // null sets a status that is not a number apart from a real 0.
    out["status_value"] = numeric ? Json(statusValue) : Json(nullptr);
    out["meaning"] = jsonText(meaning);
    out["return_code"] = returnCode;
    out["call_made"] = !noCall;
    out["record"] = jsonText(escape(recordOut));
    // The record keeps its escaped text and gains a second member in hex, whereas a key buffer has
    // one member that is either hex or escaped text.
    if (args.flag("hex")) out["record_hex"] = toHex(recordOut);
    Json buffers = Json::object();
    for (size_t i = 0; i < keyBuffers.size(); ++i) {
      const std::string bytes(keyStorage[i].data(), keyBuffers[i].width);
      // A buffer that no route names is labelled by its parameter number, counted from 1: index 3
      // is "parameter 4".
      const std::string name = keyBuffers[i].keyNumber.empty()
                                   ? "parameter " + std::to_string(keyBuffers[i].parameter + 1)
                                   : keyBuffers[i].keyNumber;
      buffers[name] = args.flag("hex") ? toHex(bytes) : escape(bytes);
    }
    out["key_buffers"] = std::move(buffers);
    std::cout << jsonLine(out) << "\n";
  } else {
    std::cout << settings->entryName << " operation " << operation << (opName.empty() ? "" : " (" + opName + ")")
              << ", key " << keyDigits << ", mode " << escape(openMode) << "\n"
              << "status  " << escape(status) << "  " << meaning << "\n"
              << "return  " << returnCode << "\n"
              << "record " << shown(recordOut, args.flag("hex"), "  ") << "\n";
    for (size_t i = 0; i < keyBuffers.size(); ++i)
      std::cout << "key buffer " << (keyBuffers[i].keyNumber.empty() ? "(parameter " + std::to_string(keyBuffers[i].parameter + 1) + ")" : keyBuffers[i].keyNumber)
                << shown(std::string(keyStorage[i].data(), keyBuffers[i].width), args.flag("hex"), "  ") << "\n";
  }
  // Sends out the result before anything goes to standard error, so the two appear in order when
  // they share a terminal.
  std::cout.flush();
  // Must come before the tests below, which would report an untouched status as an ordinary
  // failure and return the wrong exit status.
  if (noCall) return reportNoCall(*settings, keyDigits);
  if (numeric && statusValue == 0 && returnCode == 0) return kExitOk;
  // Statuses 4 and 9, key not found and end of file, are normal answers: they give the failed exit
  // status but no message. Status 0 gets here only with a non-zero return code.
  if (!numeric || (statusValue != 4 && statusValue != 9 && statusValue != 0))
    std::fprintf(stderr, "oahoa: %s answered status %s (%s)%s\n", settings->entryName, escape(status).c_str(),
                 meaning.c_str(),
                 statusValue == 12 || statusValue == 11 ? "; check its definition with `oahoa catalog show`" : "");
  else if (statusValue == 0)
    std::fprintf(stderr, "oahoa: %s returned %d; see usage.log and errors.log under the data root\n",
                 settings->entryName, returnCode);
  return kExitFailed;
}

}  // namespace oahoa::cli
