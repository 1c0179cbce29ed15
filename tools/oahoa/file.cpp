// `oahoa file`: stat, dump, load, copy, create and verify one data file of
// the record manager. A dump is a header line with the file's description and
// one record per line; load reads it back into a new file, record for record.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "byte_escapes.h"
#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "file_handle.h"
#include "file_problems.h"
#include "json_csv.h"
#include "manager_texts.h"
#include "numbers.h"
#include "oahoa/recman.h"
#include "progress.h"

namespace oahoa::cli {
namespace {

constexpr const char* kDumpMagic = "# oahoa dump:";

// The limits, flag letters and exit statuses told here are kept by parseKey, fileCreate, loadDump
// and runFile, so a change there needs one here as well.
const char* kFileHelp =
    "usage: oahoa file stat PATH [--json]\n"
    "       oahoa file dump PATH [--hex] [--output FILE]\n"
    "       oahoa file load PATH [DUMP] [--replace]\n"
    "       oahoa file copy PATH TARGET [--to-root DIR] [--replace]\n"
    "       oahoa file create PATH --record-length N --key SEGMENTS [--key ...] [--page-size N]\n"
    "       oahoa file verify PATH [--json]\n"
    "\n"
    "PATH is a record-manager file name: relative to the data root (DATA/OAHOA47.DAT),\n"
    "a drive-letter name (C:\\VORN\\CORE.DAT, under <root>/c/), or an absolute path.\n"
    "  stat    record length, page size, keys and record count\n"
    "  dump    a header line with the file's description, then one record per line in\n"
    "          physical order: printable bytes as they are, \\\\ for a backslash, \\xHH\n"
    "          for any other byte; --hex writes each record as hex digits instead.\n"
    "          Lines end in \\n; load takes \\r\\n too, as a record's own carriage\n"
    "          return is dumped as \\x0d\n"
    "  load    makes PATH from a dump (DUMP, or standard input when absent or -) with the\n"
    "          dump's description and records; loading a dump reproduces the file's records\n"
    "          byte for byte. PATH must not exist unless --replace is given. Short lines are\n"
    "          filled with spaces to the record length. All or nothing: the records go\n"
    "          into a staged file that takes PATH's place only once complete; on an error,\n"
    "          or when the load is killed, PATH stays exactly as it was.\n"
    "  copy    makes TARGET (under DIR, else the same data root) with PATH's description\n"
    "          and records, in their order: as dump and load, record for record, so the\n"
    "          copy may go to a root of another storage engine (`oahoa init --backend`).\n"
    "          TARGET must not exist unless --replace is given; all or nothing, as load.\n"
    "          Copy a file that no job writes meanwhile\n"
      "  create  an empty file of records of 1 to 65535 bytes; each --key is one key:\n"
    "          segments POS:LEN[:FLAGS] joined by commas, POS counting from 1; FLAGS\n"
    "          letters d (duplicates allowed), m (modifiable), r (descending).\n"
    "          Example: --key 1:10:m --key 11:30:d\n"
    "  verify  the record manager's integrity check (records, keys, checksums, commits\n"
    "          kept); exit status 1 when it fails. A lock file left in a wrong state is\n"
    "          mended by any open while no job holds it, else refused (status 86).\n"
    "          --json: one object {\"file\", \"path\", \"ok\", \"records\", \"problem\"}\n"
    "          (problem null when ok), whether or not the check passes\n"
    "Options: --root DIR  the data root (default $OAHOA_DATA, else ./oahoa-data)\n"
    "Exit status: 0 success, 1 failure, 2 wrong command line.\n";

// Writes one segment in the form parseKey reads, so that a key survives the way through a dump
// header. A segment without flags gets no third field, as in 1:10.
std::string segmentText(const recman::KeySegment& s) {
  std::string text = std::to_string(s.position) + ":" + std::to_string(s.length);
  const uint16_t known = recman::kKeyDuplicates | recman::kKeyModifiable | recman::kKeyDescending;
  // Letters cannot express a bit outside the three known ones, so the whole flags value is written
  // as a decimal number, which parseKey takes in place of letters.
  if (s.flags & ~known) return text + ":" + std::to_string(s.flags);
  std::string letters;
  if (s.flags & recman::kKeyDuplicates) letters += 'd';
  if (s.flags & recman::kKeyModifiable) letters += 'm';
  if (s.flags & recman::kKeyDescending) letters += 'r';
  return letters.empty() ? text : text + ":" + letters;
}

// The segments are joined without blanks because parseHeader splits the header at white space; a
// blank would tear the key apart.
std::string keyText(const std::vector<recman::KeySegment>& segments) {
  std::string text;
  for (const auto& s : segments) text += (text.empty() ? "" : ",") + segmentText(s);
  return text;
}

// Reads keys from the command line as well as from dump headers, with `where` telling which. It
// does not know the record length: fileCreate tests the reach of each segment itself, while
// loadDump relies on the status of createStagedFile.
std::vector<recman::KeySegment> parseKey(const std::string& text, const std::string& where) {
  std::vector<recman::KeySegment> segments;
  std::istringstream parts(text);
  const std::string hint = where + "bad key \"" + text + "\": give segments POS:LEN[:FLAGS] joined by commas, e.g. 1:10:m";
  // std::getline gives no empty last part, so "1:10," counts as one segment, while "1:10,,5:2" has
  // an empty part in the middle that fails the count of fields below.
  for (std::string part; std::getline(parts, part, ',');) {
    std::vector<std::string> bits;
    std::istringstream fields(part);
    for (std::string b; std::getline(fields, b, ':');) bits.push_back(b);
    if (bits.size() < 2 || bits.size() > 3) throw UsageError(hint);
    recman::KeySegment s;
    s.position = static_cast<uint16_t>(parseNumber(bits[0], 1, 65535, where + "key position"));
    s.length = static_cast<uint16_t>(parseNumber(bits[1], 1, 255, where + "key length"));
    if (bits.size() == 3) {
      // Digits are the form segmentText uses for flags that have no letter. Otherwise each letter
      // sets its bit, so their order does not matter and a repeated one changes nothing.
      if (!bits[2].empty() && bits[2].find_first_not_of("0123456789") == std::string::npos) {
        s.flags = static_cast<uint16_t>(parseNumber(bits[2], 0, 65535, where + "key flags"));
      } else {
        for (const char c : bits[2]) {
          if (c == 'd') s.flags |= recman::kKeyDuplicates;
          else if (c == 'm') s.flags |= recman::kKeyModifiable;
          else if (c == 'r') s.flags |= recman::kKeyDescending;
          else throw UsageError(hint);
        }
      }
    }
    segments.push_back(s);
  }
  // Only an empty text gets here without a segment, as the loop then never runs.
  if (segments.empty()) throw UsageError(hint);
  return segments;
}

std::string describeProblem(int status) {
  return "status " + std::to_string(status) + " (" + std::string(statusMeaning(static_cast<unsigned>(status))) + ")";
}

// Turns a failed stat into a Failure with the advice of openProblem. The commands call it before
// they write, fork or check, so an unreadable file is reported before any of that starts.
recman::FileDescription statOrFail(const std::string& name, uint64_t* records) {
  recman::FileDescription description;
  if (const int s = recman::statFile(name, &description, records)) throw Failure(openProblem(name, static_cast<uint16_t>(s)));
  return description;
}

int fileStat(const std::string& name, bool json) {
  uint64_t records = 0;
  const recman::FileDescription description = statOrFail(name, &records);
  std::string path;
  // The status is not looked at, since statOrFail has already succeeded with this name.
  recman::resolvePath(name, &path);
  if (json) {
    Json out = Json::object();
    out["file"] = jsonText(name);
    out["path"] = jsonText(path);
    out["record_length"] = description.recordLength;
    out["page_size"] = description.pageSize;
    out["records"] = records;
    Json keys = Json::array();
    for (const auto& key : description.keys) {
      Json segments = Json::array();
      for (const auto& s : key) {
        Json segment = Json::object();
        segment["position"] = s.position;
        segment["length"] = s.length;
        segment["flags"] = s.flags;
        segments.push_back(std::move(segment));
      }
      keys.push_back(std::move(segments));
    }
    out["keys"] = std::move(keys);
    std::cout << jsonLine(out) << "\n";
    return kExitOk;
  }
  std::cout << "file           " << visible(name) << "\n"
            << "path           " << visible(path) << "\n"
            << "record length  " << description.recordLength << "\n"
            << "page size      " << description.pageSize << "\n"
            << "records        " << records << "\n";
  if (description.keys.empty()) std::cout << "keys           none\n";
  for (size_t k = 0; k < description.keys.size(); ++k) {
    size_t bytes = 0;
    for (const auto& s : description.keys[k]) bytes += s.length;
    // The words after the byte count come from the first segment alone, which relies on a key
    // having at least one; the flags of each segment stand in the keyText before it.
    const uint16_t flags = description.keys[k].front().flags;
    // The padding puts the key text in column 16 like the values above, for one-digit and
    // two-digit key numbers.
    std::cout << "key " << k << (k < 10 ? "          " : "         ") << keyText(description.keys[k]) << "  (" << bytes
              << " bytes" << (flags & recman::kKeyDuplicates ? ", duplicates" : "")
              << (flags & recman::kKeyModifiable ? ", modifiable" : "") << ")\n";
  }
  return kExitOk;
}

// Writes the header from the file's description, then steps through the records in physical order.
// `quiet` drops only the closing summary, for the child process of fileCopy.
int fileDump(const std::string& name, bool hex, const std::optional<std::string>& output, bool quiet = false) {
  uint64_t records = 0;
  const recman::FileDescription description = statOrFail(name, &records);
  std::ofstream file;
  // The output is opened, and thereby emptied, only after the stat has succeeded, so a mistyped
  // source name does not wipe an earlier dump.
  if (output) {
    file.open(*output, std::ios::binary | std::ios::trunc);
    if (!file) throw Failure("cannot write " + *output + "; check the directory");
  }
  std::ostream& out = output ? file : std::cout;
  out << kDumpMagic << " record-length=" << description.recordLength << " page-size=" << description.pageSize
      << " format=" << (hex ? "hex" : "text");
  // The keys are written in key-number order, and parseHeader appends them in the order read, so
  // the numbers stay the same after a load.
  for (const auto& key : description.keys) out << " key=" << keyText(key);
  out << "\n";

  DataFile data;
  if (const uint16_t s = data.open(name, recman::kModeReadOnly)) throw Failure(openProblem(name, s));
  // The count only feeds the progress display. The loop below ends at kEndOfFile, whatever number
  // of records it has met by then.
  Progress progress("dumping", records);
  uint64_t written = 0;
  std::string record;
  // When the first step already returns kEndOfFile the body never runs and the dump is just its
  // header, which loads as an empty file.
  for (uint16_t s = data.read(recman::kStepFirst, &record); s != recman::kEndOfFile;
       s = data.read(recman::kStepNext, &record)) {
    if (s != 0) throw Failure("reading " + visible(name) + " after " + std::to_string(written) + " records: " + describeProblem(s));
    // Either form keeps a record on one line: a newline byte becomes \x0a as text and 0a as hex.
    out << (hex ? toHex(record) : escape(record)) << "\n";
    progress.tick(++written);
  }
  // Lines may still sit in the stream's buffer, so a full disk can show only at the flush; testing
  // the stream before it would miss that.
  out.flush();
  if (!out) throw Failure("writing the dump failed (disk full?)");
  progress.finish();
  // Without an output file the dump itself goes to standard output and no summary is given.
  if (output && !quiet) std::cerr << "dumped " << written << " records of " << visible(name) << " to " << visible(*output) << "\n";
  return kExitOk;
}

struct DumpHeader {
  recman::FileDescription description;
  bool hex = false;
};

// One line of a dump, without its line end: "\n" or "\r\n". A record whose
// bytes end in a carriage return is dumped as "\x0d", so a raw one before the
// newline always belongs to the line end.
bool readDumpLine(std::istream& in, std::string& line) {
  // A last line without a newline is still returned, so a dump that lacks the final line end keeps
  // its last record. An empty line is returned as well and counts as a line.
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The items may come in any order and keys add up. Without page-size= the description keeps its
// own default, and a header without keys is accepted.
DumpHeader parseHeader(const std::string& line, const std::string& source) {
  const std::string where = source + ":1: ";
  // Searching backwards from position 0 can match only at the start of the line.
  if (line.rfind(kDumpMagic, 0) != 0)
    throw Failure(where + "not a dump of `oahoa file dump` (the first line must start with \"" + kDumpMagic + "\")");
  DumpHeader h;
  bool length = false, format = false;
  std::istringstream words(line.substr(std::string(kDumpMagic).size()));
  for (std::string word; words >> word;) {
    // Without an equals sign `eq` is npos, so the name is the whole word and the value is empty.
    const auto eq = word.find('=');
    const std::string name = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (name == "record-length") {
      h.description.recordLength = static_cast<uint16_t>(parseNumber(value, 1, kMaxRecordLength, where + "record length"));
      length = true;
    } else if (name == "page-size") {
      h.description.pageSize = static_cast<uint16_t>(parseNumber(value, 0, 65535, where + "page size"));
    } else if (name == "format" && (value == "text" || value == "hex")) {
      h.hex = value == "hex";
      format = true;
    } else if (name == "key") {
      h.description.keys.push_back(parseKey(value, where));
    } else {
      // A format other than text or hex lands here too. Unknown items stop the load, since
      // skipping one could make a file that differs from the dumped one.
      throw Failure(where + "unknown header item \"" + word + "\"");
    }
  }
  if (!length || !format) throw Failure(where + "the header lacks record-length= or format=");
  return h;
}

// Makes `name` from a dump read from `in` (named `label` in messages). Before
// the records are committed, `complete` may still refuse them (the text of
// why, or "" when the dump came whole).
uint64_t loadDump(const std::string& name, std::istream& in, const std::string& label, bool replace,
                  const std::function<std::string()>& complete) {
  std::string line;
  if (!readDumpLine(in, line)) throw Failure(label + " is empty; give a dump made by `oahoa file dump`");
  const DumpHeader header = parseHeader(line, label);

  // This early test spares a long load that could not be kept. It does not settle the matter,
  // since the name may be taken meanwhile; publishStagedFile reports that at the end.
  if (!replace && recman::fileExists(name))
    throw Failure(name + " exists; load into a new name, or give --replace to discard it first");
  // The records go into a staged file of their own, which takes the name only
  // once every record is committed: a failed, killed or losing load leaves
  // the file at that name exactly as it was (or no file, when there was none).
  std::string staging;
  if (const int s = recman::createStagedFile(name, header.description, &staging))
    throw Failure("cannot create " + name + ": " + describeProblem(s) +
                  (s == recman::kBadDataLength ? "; the dump's key description does not fit its record length" : ""));
  // Worked out before the load, so the error messages tell what stood at the name when the work
  // began.
  const std::string untouched = replace && recman::fileExists(name) ? name + " unchanged" : "no " + name + " made";

  uint64_t loaded = 0;
  // Ends the transaction and closes the handle before removing the staged file, then throws. It
  // never returns, and the code below counts on that, for instance when it uses `*bytes` right
  // after the test.
  auto fail = [&](DataFile& data, const std::string& message) {
    data.abort();
    data.close();
    recman::removeFile(staging);
    throw Failure(message + "; nothing was loaded (" + untouched + ")");
  };
  DataFile data;
  // The handle is not open here, so there is nothing to abort and `fail` is not used. The message
  // gives the name the user typed, not the staging one.
  if (const uint16_t s = data.open(staging, recman::kModeExclusive)) {
    recman::removeFile(staging);
    throw Failure(openProblem(name, s));
  }
  // All inserts run in this one transaction, so the records are committed together or not at all.
  if (const uint16_t s = data.begin()) fail(data, "cannot start a transaction: " + describeProblem(s));
  Progress progress("loading");
  for (size_t number = 2; readDumpLine(in, line); ++number) {
    const std::string where = label + ":" + std::to_string(number) + ": ";
    std::string record;
    if (header.hex) {
      const auto bytes = fromHex(line);
      if (!bytes) fail(data, where + "not an even count of hex digits");
      record = *bytes;
    } else {
      try {
        // Cuts the closing ": " from the place, so "a.dump:5: " is handed over as "a.dump:5".
        record = unescape(line, where.substr(0, where.size() - 2));
      } catch (const UsageError& e) {
        // A bad escape arrives as a UsageError; passing it to `fail` cleans up and reports it as a
        // Failure.
        fail(data, e.what());
      }
    }
    // Must come before the resize below, which would cut a longer record without a word.
    if (record.size() > header.description.recordLength)
      fail(data, where + "record of " + std::to_string(record.size()) + " bytes; the file's records are " +
                     std::to_string(header.description.recordLength));
    // An 8-byte line for 10-byte records gets two spaces at its end, and an empty text line
    // becomes a record of spaces.
    record.resize(header.description.recordLength, ' ');
    if (const uint16_t s = data.insert(record)) fail(data, where + "insert refused: " + describeProblem(s));
    progress.tick(++loaded);
  }
  // The loop ends on a read error just as it does at the end of the input; without this test a
  // partly read dump would be committed.
  if (in.bad()) fail(data, "reading " + label + " failed");
  // Asked only after the input is read to its end, because for a copy it waits for the child,
  // which could otherwise block for good on a full pipe. It comes before the commit so that a
  // refusal can still undo everything.
  if (const std::string why = complete(); !why.empty()) fail(data, why);
  if (const uint16_t s = data.commit()) fail(data, "cannot commit: " + describeProblem(s));
  // The exclusive handle is given up before the staged file takes the name. From here on the
  // transaction is over, so a failure only has to remove the staged file.
  data.close();
  // Files made, replaced or removed by others during the load are told apart from other failures,
  // because then the file now at the name is not the one `untouched` speaks of.
  if (const int s = recman::publishStagedFile(staging, name, replace)) {
    recman::removeFile(staging);
    throw Failure(s == recman::kFileExists ? name + " was made by someone else during the load; it stays as it is"
                  : s == recman::kLostFile || s == recman::kFileNotFound
                      ? name + " was replaced or removed by someone else during the load; it stays as it is"
                      : "cannot put the loaded records in place: " + describeProblem(s) + "; nothing was loaded (" +
                            untouched + ")");
  }
  progress.finish();
  return loaded;
}

// The "-" stands for standard input. The `complete` function never objects here, as no other
// process has to be asked whether the dump is whole.
int fileLoad(const std::string& name, const std::string& source, bool replace) {
  std::ifstream file;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) throw Failure("cannot read " + source + "; check the path");
  }
  const uint64_t loaded = loadDump(name, source == "-" ? std::cin : file, source == "-" ? "<stdin>" : source,
                                   replace, [] { return std::string(); });
  std::cout << "loaded " << loaded << " records into " << name << "\n";
  return kExitOk;
}

// Copies a file of the data root to `target` under `targetRoot` (which may
// use another storage engine): a dump of the source, made by a child process
// that works in the source's root, is loaded in this one, which works in the
// target's. The copy takes the target's name only when the child dumped every
// record and ended well; else nothing is made or replaced.
int fileCopy(const std::string& name, const std::string& target, const std::string& targetRoot, bool replace) {
  // Run for its error only: a source that cannot be read is reported here, before a process is
  // started.
  uint64_t records = 0;
  statOrFail(name, &records);
  int pipeFds[2];
  // Close-on-exec keeps both ends out of any program started later, where a stray write end would
  // hold back the end of the dump.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
  // Text still buffered would be duplicated by the fork and could then appear twice.
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) throw Failure(std::string("cannot start the dumping process: ") + std::strerror(errno));
  if (child == 0) {
    ::close(pipeFds[0]);
    // Stays at failure when fileDump throws, which is how the parent learns of it.
    int status = kExitFailed;
    try {
      // The child still works in the source's root, since the parent changes roots only after the
      // fork. Opening the /dev/fd name gives fileDump a stream of its own on the pipe, so the
      // original descriptor is closed separately afterwards.
      status = fileDump(name, true, "/dev/fd/" + std::to_string(pipeFds[1]), true);
    } catch (const std::exception& e) {
      // The exception is reported and ends here; let through, it would carry the child on into the
      // parent's code.
      std::fprintf(stderr, "oahoa: %s\n", e.what());
    }
    ::close(pipeFds[1]);
    // _exit does not flush stdio buffers, so this has to be done by hand.
    std::fflush(stderr);
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  // A target that is not absolute lies under the target root.
  useDataRoot(targetRoot);
  if (target.empty() || target.front() != '/') requireDataRoot();
  // The stream opens the read end anew, so the original can be closed next. The parent has already
  // closed its write end; otherwise the reading would never come to an end.
  std::ifstream in("/dev/fd/" + std::to_string(pipeFds[0]), std::ios::binary);
  ::close(pipeFds[0]);
  // Without a reader the child has no purpose, so it is killed and then waited for, which leaves
  // no zombie.
  if (!in) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    throw Failure("cannot read the dump of " + name);
  }
  // A signal may interrupt the wait, which is then repeated. Only a normal exit with status 0
  // counts as success; a child ended by a signal makes the copy fail even if all its lines
  // arrived.
  auto waitForChild = [child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string()
                                                          : std::string("the dump of the source did not end well");
  };
  // Tells the handler below whether the child has been waited for. After that its process number
  // may belong to another process and must not be killed.
  bool waited = false;
  uint64_t copied = 0;
  try {
    // A child that fails midway simply closes the pipe, which looks like the end of a shorter
    // dump. Its exit status is what tells the two apart, so it is asked for before the commit.
    copied = loadDump(target, in, "the dump of " + name, replace, [&] {
      waited = true;
      return waitForChild();
    });
  } catch (...) {
    // The load gave up while the child may still be writing, so the child is stopped and collected
    // before the error goes on.
    if (!waited) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    throw;
  }
  // The data root is the target's by now, so the root and the storage engine shown are those of
  // the copy.
  std::cout << "copied " << copied << " records of " << visible(name) << " to " << visible(target) << " in "
            << visible(recman::dataRoot()) << " (" << recman::storageEngineOf(target) << ")\n";
  return kExitOk;
}

int fileCreate(const std::string& name, const Args& args) {
  const auto length = args.value("record-length");
  if (!length) throw UsageError("file create needs --record-length N and at least one --key; `oahoa file --help` shows an example");
  recman::FileDescription description;
  description.recordLength = static_cast<uint16_t>(parseNumber(*length, 1, kMaxRecordLength, "record length"));
  // Without --page-size the text "4096" goes through the same range test. The lower limit is 512
  // here, while a dump header may give 0.
  description.pageSize = static_cast<uint16_t>(parseNumber(args.value("page-size").value_or("4096"), 512, 65535, "page size"));
  for (const std::string& key : args.all("key")) description.keys.push_back(parseKey(key, ""));
  // The end of a segment is position - 1 + length, so 11:30 ends at byte 40 and needs a record of
  // at least 40 bytes.
  for (size_t k = 0; k < description.keys.size(); ++k)
    for (const auto& s : description.keys[k])
      if (s.position - 1u + s.length > description.recordLength)
        throw UsageError("key " + std::to_string(k) + " segment " + segmentText(s) + " reaches past the " +
                         std::to_string(description.recordLength) + "-byte record");
  // A key is required only here; a dump without keys can still be loaded.
  if (description.keys.empty()) throw UsageError("give at least one --key, e.g. --key 1:10:m for a 10-byte key at the start");
  if (const int s = recman::createFile(name, description, false))
    throw Failure(createProblem(name, static_cast<uint16_t>(s)) +
                  (s == recman::kFileExists ? "; remove it first or pick another name" : ""));
  std::string path;
  recman::resolvePath(name, &path);
  std::cout << "created " << visible(name) << " (" << visible(path) << "): " << description.recordLength << "-byte records, " << description.keys.size()
            << (description.keys.size() == 1 ? " key" : " keys") << "\n";
  return kExitOk;
}

// The stat comes first, so a file that cannot be described throws before any output, and the JSON
// object appears only once the check has run.
int fileVerify(const std::string& name, bool json) {
  uint64_t records = 0;
  statOrFail(name, &records);
  std::string message;
  const bool ok = recman::integrityCheck(name, &message);
  if (json) {
    std::string path;
    recman::resolvePath(name, &path);
    Json out = Json::object();
    out["file"] = jsonText(name);
    out["path"] = jsonText(path);
    out["ok"] = ok;
    out["records"] = records;
    out["problem"] = ok ? Json(nullptr) : jsonText(message);
    std::cout << jsonLine(out) << "\n";
    // Standard output carries nothing but the JSON object, so the failure is told on standard
    // error and through the returned status instead of a throw.
    if (!ok) std::fprintf(stderr, "oahoa: %s failed the integrity check\n", visible(name).c_str());
    return ok ? kExitOk : kExitFailed;
  }
  if (!ok) throw Failure(name + " failed the integrity check: " + message);
  std::cout << visible(name) << ": ok (" << records << " records)\n";
  return kExitOk;
}

}  // namespace

// Settles the root, the verb, the word counts and the names before a command starts, so the
// functions above can take their names as checked.
int runFile(int argc, char** argv) {
  Args args("file", argc, argv, {{"root", "output", "record-length", "page-size", "key", "to-root"}, {"json", "hex", "replace"}});
  // Asking for help is a success, while giving no verb prints the same text but ends as a wrong
  // command line.
  if (args.help() || args.positional().empty()) {
    std::cout << kFileHelp;
    return args.help() ? kExitOk : kExitUsage;
  }
  // Has to come before requireDataRoot and before the first name is resolved, as both depend on
  // the root.
  if (auto root = args.value("root")) useDataRoot(*root);
  const std::string verb = args.positional()[0];
  if (verb != "stat" && verb != "dump" && verb != "load" && verb != "copy" && verb != "create" && verb != "verify")
    throw UsageError("unknown file command \"" + verb + "\"; use stat, dump, load, copy, create or verify");
  // The counts include the verb: copy takes exactly three words, load two or three, the others
  // two.
  if (verb == "copy") args.expectPositional(3, 3, "PATH TARGET");
  else args.expectPositional(2, verb == "load" ? 3 : 2, "PATH");
  if (args.has("to-root") && verb != "copy") throw UsageError("--to-root goes with file copy");
  const std::string name = args.positional()[1];
  // Control characters are refused only for names about to be made, so an existing file with such
  // a name can still be dumped, verified or copied to a better one.
  auto checkName = [&](const std::string& n, bool made) {
    if (n.size() > recman::kFileNameSize)
      throw UsageError("file name \"" + escape(n) + "\" is longer than the record manager's 44 characters");
    // A file made under such a name could not be typed, listed or shown safely.
    if (made && hasControl(n))
      throw UsageError("file name \"" + escape(n) + "\" holds control characters; give a name of printable characters");
  };
  checkName(name, verb == "create" || verb == "load");
  // An absolute name does not depend on the root, so it works without one. The test for an empty
  // name guards front().
  if (name.empty() || name.front() != '/') requireDataRoot();
  if (verb == "copy") {
    const std::string target = args.positional()[2];
    checkName(target, true);
    // Without --to-root the target goes to the root in use now, which already takes --root into
    // account.
    return fileCopy(name, target, args.value("to-root").value_or(recman::dataRoot()), args.flag("replace"));
  }
  if (verb == "stat") return fileStat(name, args.flag("json"));
  if (verb == "dump") return fileDump(name, args.flag("hex"), args.value("output"));
  if (verb == "load") return fileLoad(name, args.positional().size() > 2 ? args.positional()[2] : "-", args.flag("replace"));
  if (verb == "create") return fileCreate(name, args);
  // The verb was checked above, so only verify is left.
  return fileVerify(name, args.flag("json"));
}

}  // namespace oahoa::cli
