// `oahoa init` and `oahoa catalog`: the data root with its catalog of file
// definitions (CATALOG.DAT, 174-byte records keyed by the 8-byte program name).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "commands.h"
#include "common.h"
#include "datafile.h"
#include "engine/records.h"
#include "members/entry_point_spec.h"
#include "oahoa/recman.h"

namespace oahoa::cli {
namespace {

namespace def = records::definition;

constexpr const char* kCatalogName = "CATALOG.DAT";
constexpr unsigned kDefaultPageSize = 4096;
// Directory the work-file name rules reach under drive letter C ("C:\VORN\Corebase\Temp\...").
constexpr const char* kWorkFileDirectory = "c/vorn/corebase/temp";

struct Definition {
  std::string name, file, alternate, attributes;
  unsigned recordLength = 0, pageSize = kDefaultPageSize;

  std::string record() const {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%04u%04u", recordLength, pageSize);
    return padded(name, 8) + padded(file, 44) + padded(alternate, 44) + padded(attributes, 70) + digits;
  }
  static Definition from(const std::string& r) {
    Definition d;
    d.name = trimRight(r.substr(def::kProgramName, 8));
    d.file = trimRight(r.substr(def::kFileName, 44));
    d.alternate = trimRight(r.substr(def::kAlternateFileName, 44));
    d.attributes = trimRight(r.substr(96, 70));
    auto number = [&](size_t at) {
      unsigned v = 0;
      for (size_t i = at; i < at + 4; ++i) v = v * 10 + static_cast<unsigned>((r[i] & 0x0f) % 10);
      return v;
    };
    d.recordLength = number(def::kRecordLength);
    d.pageSize = number(def::kPageSize);
    return d;
  }
};

bool printableText(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

// Checks a definition as typed by a user; `where` prefixes the messages.
void check(Definition& d, const std::string& where) {
  if (hasControl(d.name))
    throw UsageError(where + "bad name \"" + escape(d.name) + "\": it holds control characters; give the lookup name, "
                     "1 to 8 printable characters without spaces");
  if (d.name.empty() || d.name.size() > 8 || !printableText(d.name) || d.name.find(' ') != std::string::npos)
    throw UsageError(where + "bad name \"" + escape(d.name) + "\": give the lookup name, 1 to 8 characters without spaces");
  d.name = upper(d.name);  // the engine looks names up upper-cased
  for (std::string* f : {&d.file, &d.alternate}) {
    std::string path;
    if (hasControl(*f))
      throw UsageError(where + "bad file name \"" + escape(*f) + "\": it holds control characters; give printable "
                       "characters only");
    if (f->size() > 44 || !printableText(*f) || recman::resolvePath(*f, &path) != 0)
      throw UsageError(where + "bad file name \"" + escape(*f) +
                       "\": give at most 44 characters, relative to the data root (e.g. DATA/" + d.name + ".DAT)");
  }
  if (d.attributes.size() > 70 || !printableText(d.attributes))
    throw UsageError(where + "attributes take at most 70 printable characters");
  if (d.recordLength < 1 || d.recordLength > 9999)
    throw UsageError(where + "bad record length " + std::to_string(d.recordLength) + ": give 1 to 9999");
  if (d.pageSize < 1 || d.pageSize > 9999)
    throw UsageError(where + "bad page size " + std::to_string(d.pageSize) + ": give 1 to 9999");
}

// Tells about definitions that no entry point would use as they stand.
void warnAgainstTable(const Definition& d) {
  bool used = false;
  for (const EntryPointSpec& e : kEntryTable) {
    if (upper(e.lookupName) != d.name) continue;
    used = true;
    if (e.recordLength != d.recordLength)
      std::fprintf(stderr, "oahoa: warning: %s uses %u-byte records, the definition says %u\n", e.entryName,
                   e.recordLength, d.recordLength);
  }
  if (!used) std::fprintf(stderr, "oahoa: warning: no entry point looks up \"%s\"; stored all the same\n", d.name.c_str());
}

class Catalog {
 public:
  // Opens CATALOG.DAT under the data root; with `create`, makes it when missing.
  // A reader opens it read-only, so that a data root the job may only read
  // can still be listed and shown.
  enum Use { kRead, kWrite, kCreate };
  explicit Catalog(Use use, bool* created = nullptr) {
    const bool create = use == kCreate;
    root_ = requireDataRoot();
    if (created) *created = false;
    if (!recman::fileExists(kCatalogName)) {
      if (!create)
        throw Failure("no catalog in " + root_ + " (" + kCatalogName + " is missing); `oahoa init " + root_ +
                      "` makes one");
      recman::FileSpec layout{static_cast<uint16_t>(records::kFileDefinitionSize), 4096,
                              {{recman::KeySegment{1, 8, recman::kKeyModifiable}}}};
      if (const int s = recman::createFile(kCatalogName, layout, false); s != 0 && s != recman::kFileExists)
        throw Failure(createProblem(kCatalogName, static_cast<uint16_t>(s)));
      if (created) *created = true;
    }
    const int16_t mode = use == kRead ? recman::kModeReadOnly : recman::kModeNormal;
    if (const uint16_t s = file_.open(kCatalogName, mode)) throw Failure(openProblem(kCatalogName, s));
  }

  std::vector<Definition> all() {
    std::vector<Definition> out;
    std::string r;
    for (uint16_t s = file_.read(recman::kGetFirst, &r); s != recman::kEndOfFile; s = file_.read(recman::kGetNext, &r)) {
      if (s != 0) throw Failure("cannot read the catalog: status " + std::to_string(s) + " (" + std::string(statusMeaning(s)) + ")");
      if (r.size() != records::kFileDefinitionSize) throw Failure("the catalog holds a record of " + std::to_string(r.size()) + " bytes; expected 174");
      out.push_back(Definition::from(r));
    }
    return out;
  }

  std::optional<Definition> find(const std::string& name) {
    std::string r;
    const uint16_t s = file_.getEqual(padded(upper(name), 8), &r);
    if (s == recman::kKeyNotFound) return std::nullopt;
    if (s != 0) throw Failure("cannot read the catalog: status " + std::to_string(s) + " (" + std::string(statusMeaning(s)) + ")");
    return Definition::from(r);
  }

  // Adds or replaces; true when it was added.
  bool put(const Definition& d) {
    const bool exists = find(d.name).has_value();
    const uint16_t s = exists ? file_.update(d.record()) : file_.insert(d.record());
    if (s != 0) throw Failure("cannot write " + d.name + " to the catalog: " + writeProblem(kCatalogName, s));
    return !exists;
  }
  // Adds when missing; true when it was added.
  bool add(const Definition& d) {
    const uint16_t s = file_.insert(d.record());
    if (s == recman::kDuplicateKey) return false;
    if (s != 0) throw Failure("cannot write " + d.name + " to the catalog: " + writeProblem(kCatalogName, s));
    return true;
  }
  bool remove(const std::string& name) {
    if (!find(name)) return false;
    if (const uint16_t s = file_.remove())
      throw Failure("cannot remove " + name + ": status " + std::to_string(s) + " (" + std::string(statusMeaning(s)) + ")");
    return true;
  }
  DataFile& file() { return file_; }
  const std::string& root() const { return root_; }
  // Where the catalog lies on disk.
  static std::string path() {
    std::string p;
    recman::resolvePath(kCatalogName, &p);
    return p;
  }

 private:
  std::string root_;
  DataFile file_;
};

// One definition per lookup name of the entry-point table, as `init` writes them.
std::vector<Definition> tableDefinitions() {
  std::vector<Definition> out;
  std::set<std::string> seen;
  for (const EntryPointSpec& e : kEntryTable) {
    Definition d;
    d.name = upper(e.lookupName);
    if (!seen.insert(d.name).second) continue;
    d.file = d.alternate = "DATA/" + d.name + ".DAT";
    d.recordLength = e.recordLength;
    d.pageSize = kDefaultPageSize;
    out.push_back(d);
  }
  return out;
}

void printJson(const std::vector<Definition>& list) {
  std::cout << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    const Definition& d = list[i];
    std::cout << (i ? ",\n " : "") << "{\"name\":" << jsonString(d.name) << ",\"file\":" << jsonString(d.file)
              << ",\"alternate_file\":" << jsonString(d.alternate) << ",\"attributes\":" << jsonString(d.attributes)
              << ",\"record_length\":" << d.recordLength << ",\"page_size\":" << d.pageSize << "}";
  }
  std::cout << "]\n";
}

void printDefinition(const Definition& d) {
  std::cout << "name            " << visible(d.name) << "\n"
            << "file            " << visible(d.file) << "\n"
            << "alternate file  " << visible(d.alternate) << "\n"
            << "attributes      " << visible(d.attributes) << "\n"
            << "record length   " << d.recordLength << "\n"
            << "page size       " << d.pageSize << "\n";
  std::string path;
  if (!d.file.empty() && recman::resolvePath(d.file, &path) == 0)
    std::cout << "path            " << visible(path) << (recman::fileExists(d.file) ? "" : " (not created yet)") << "\n";
}

const char* kInitHelp =
    "usage: oahoa init [DIR]\n"
    "\n"
    "Makes a data root (DIR, else $OAHOA_DATA, else ./oahoa-data) ready for the library:\n"
    "  CATALOG.DAT      one file definition per lookup name of the entry-point table:\n"
    "                   file DATA/<NAME>.DAT, the table's record length, page size 4096\n"
    "  data/            where those files are created on first use\n"
    "  c/vorn/corebase/temp/   where work files named C:\\VORN\\Corebase\\Temp\\... land\n"
    "Run again, it changes nothing that exists: definitions already in the catalog are kept.\n"
    "Exit status 0 when the data root is ready.\n";

const char* kCatalogHelp =
    "usage: oahoa catalog list [--json]\n"
    "       oahoa catalog show NAME [--json]\n"
    "       oahoa catalog set NAME --file F --record-length N [--page-size N]\n"
    "                             [--alternate-file F] [--attributes TEXT]\n"
    "       oahoa catalog remove NAME\n"
    "       oahoa catalog import FILE.csv\n"
    "       oahoa catalog export\n"
    "\n"
    "The catalog (CATALOG.DAT under the data root) tells every entry point its file.\n"
    "NAME is the lookup name (8 characters at most, stored upper-cased); file names are\n"
    "relative to the data root unless they start with / or a drive letter (C:\\...).\n"
    "  set      adds the definition or replaces the one of that name (page size 4096\n"
    "           unless given; alternate file = file unless given)\n"
    "  import   sets every row of a CSV file with the header\n"
    "           name,file,record_length[,page_size][,alternate_file][,attributes];\n"
    "           all rows are checked first, and nothing changes if one is wrong\n"
    "  export   writes the catalog in that CSV form to standard output\n"
    "Options: --root DIR  the data root (default $OAHOA_DATA, else ./oahoa-data)\n"
    "Exit status: 0 success, 1 failure (e.g. no such definition), 2 wrong command line.\n";

int catalogImport(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw Failure("cannot read " + fileName + "; check the path");
  std::string line;
  if (!std::getline(in, line)) throw Failure(fileName + " is empty; the first line must be the header name,file,record_length,...");
  const auto header = parseCsvLine(line);
  std::map<std::string, size_t> column;
  if (header)
    for (size_t i = 0; i < header->size(); ++i) column[trimRight((*header)[i])] = i;
  for (const char* required : {"name", "file", "record_length"})
    if (!column.count(required))
      throw UsageError(fileName + ":1: the header needs the columns name,file,record_length (and may add page_size,alternate_file,attributes)");
  for (const auto& [name, index] : column)
    if (name != "name" && name != "file" && name != "record_length" && name != "page_size" && name != "alternate_file" && name != "attributes")
      throw UsageError(fileName + ":1: unknown column \"" + name + "\"");

  std::vector<Definition> rows;
  std::set<std::string> names;
  for (size_t number = 2; std::getline(in, line); ++number) {
    if (trimRight(line).empty() || trimRight(line) == "\r") continue;
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    const auto fields = parseCsvLine(line);
    if (!fields) throw UsageError(where + "broken quoting");
    auto get = [&](const char* name) -> std::string {
      const auto it = column.find(name);
      return it != column.end() && it->second < fields->size() ? (*fields)[it->second] : std::string();
    };
    Definition d;
    d.name = get("name");
    d.file = get("file");
    d.alternate = get("alternate_file").empty() ? d.file : get("alternate_file");
    d.attributes = get("attributes");
    d.recordLength = static_cast<unsigned>(parseNumber(get("record_length"), 1, 9999, where + "record length"));
    if (!get("page_size").empty()) d.pageSize = static_cast<unsigned>(parseNumber(get("page_size"), 1, 9999, where + "page size"));
    check(d, where);
    if (!names.insert(d.name).second) throw UsageError(where + d.name + " appears twice");
    rows.push_back(d);
  }

  Catalog catalog(Catalog::kCreate);
  if (const uint16_t s = catalog.file().begin()) throw Failure("cannot start a transaction on the catalog: status " + std::to_string(s));
  size_t added = 0;
  Progress progress("importing", rows.size());
  try {
    for (size_t i = 0; i < rows.size(); ++i) {
      added += catalog.put(rows[i]) ? 1 : 0;
      progress.tick(i + 1);
    }
  } catch (...) {
    catalog.file().abort();
    throw;
  }
  if (const uint16_t s = catalog.file().commit()) throw Failure("cannot commit the import: status " + std::to_string(s));
  progress.finish();
  std::cout << "imported " << rows.size() << " definitions into " << Catalog::path() << " ("
            << added << " added, " << rows.size() - added << " replaced)\n";
  return kExitOk;
}

}  // namespace

int runInit(int argc, char** argv) {
  Args args("init", argc, argv, {{"root"}, {}});
  if (args.help()) {
    std::cout << kInitHelp;
    return kExitOk;
  }
  args.expectPositional(0, 1, "DIR");
  if (!args.positional().empty()) useDataRoot(args.positional()[0]);
  else if (auto root = args.value("root")) useDataRoot(*root);
  const std::string root = recman::dataRoot();

  std::vector<std::string> made;
  if (makeDirectories(root)) made.push_back("created directory " + root);
  for (const char* sub : {"data", kWorkFileDirectory})
    if (makeDirectories(root + "/" + sub)) made.push_back("created directory " + root + "/" + sub);
  bool created = false;
  Catalog catalog(Catalog::kCreate, &created);
  if (created) made.push_back("created catalog " + Catalog::path());
  size_t added = 0, kept = 0;
  for (const Definition& d : tableDefinitions()) (catalog.add(d) ? added : kept)++;
  if (added) made.push_back("added " + std::to_string(added) + " file definitions (page size 4096)");

  if (made.empty()) {
    std::cout << "data root " << visible(root) << " is ready; nothing changed (" << kept << " definitions kept)\n";
  } else {
    std::cout << "data root " << visible(root) << "\n";
    for (const std::string& m : made) std::cout << "  " << visible(m) << "\n";
    if (kept) std::cout << "  kept " << kept << " definitions that were already there\n";
  }
  return kExitOk;
}

int runCatalog(int argc, char** argv) {
  Args args("catalog", argc, argv,
            {{"root", "file", "record-length", "page-size", "alternate-file", "attributes"}, {"json"}});
  if (args.help() || args.positional().empty()) {
    std::cout << kCatalogHelp;
    return args.help() ? kExitOk : kExitUsage;
  }
  if (auto root = args.value("root")) useDataRoot(*root);
  const std::string verb = args.positional()[0];

  if (verb == "list") {
    args.expectPositional(1, 1, "");
    Catalog catalog(Catalog::kRead);
    const auto list = catalog.all();
    if (args.flag("json")) {
      printJson(list);
      return kExitOk;
    }
    std::printf("%-8s  %-44s  %6s  %5s\n", "NAME", "FILE", "RECLEN", "PAGE");
    for (const Definition& d : list)
      std::printf("%-8s  %-44s  %6u  %5u\n", visible(d.name).c_str(), visible(d.file).c_str(), d.recordLength, d.pageSize);
    return kExitOk;
  }
  if (verb == "show" || verb == "remove") {
    args.expectPositional(2, 2, "NAME");
    const std::string name = args.positional()[1];
    Catalog catalog(verb == "remove" ? Catalog::kWrite : Catalog::kRead);
    if (verb == "remove") {
      if (!catalog.remove(name))
        throw Failure("no definition named " + upper(name) + " in the catalog; `oahoa catalog list` shows them");
      std::cout << "removed " << upper(name) << "\n";
      return kExitOk;
    }
    const auto d = catalog.find(name);
    if (!d) throw Failure("no definition named " + upper(name) + " in the catalog; `oahoa catalog list` shows them");
    if (args.flag("json")) printJson({*d});
    else printDefinition(*d);
    return kExitOk;
  }
  if (verb == "set") {
    args.expectPositional(2, 2, "NAME");
    Definition d;
    d.name = args.positional()[1];
    const auto file = args.value("file");
    const auto length = args.value("record-length");
    if (!file || !length) throw UsageError("catalog set needs --file F and --record-length N; `oahoa catalog --help` shows an example");
    d.file = *file;
    d.alternate = args.value("alternate-file").value_or(d.file);
    d.attributes = args.value("attributes").value_or("");
    d.recordLength = static_cast<unsigned>(parseNumber(*length, 1, 9999, "record length"));
    if (auto page = args.value("page-size")) d.pageSize = static_cast<unsigned>(parseNumber(*page, 1, 9999, "page size"));
    check(d, "");
    warnAgainstTable(d);
    bool created = false;
    Catalog catalog(Catalog::kCreate, &created);
    if (created) std::cout << "created catalog " << Catalog::path() << "\n";
    const bool added = catalog.put(d);
    std::cout << (added ? "added " : "replaced ") << d.name << ": " << d.file << ", " << d.recordLength
              << "-byte records, page size " << d.pageSize << "\n";
    return kExitOk;
  }
  if (verb == "import") {
    args.expectPositional(2, 2, "FILE.csv");
    requireDataRoot();
    return catalogImport(args.positional()[1]);
  }
  if (verb == "export") {
    args.expectPositional(1, 1, "");
    Catalog catalog(Catalog::kRead);
    std::cout << "name,file,record_length,page_size,alternate_file,attributes\n";
    for (const Definition& d : catalog.all())
      std::cout << csvField(d.name) << "," << csvField(d.file) << "," << d.recordLength << "," << d.pageSize << ","
                << csvField(d.alternate) << "," << csvField(d.attributes) << "\n";
    return kExitOk;
  }
  throw UsageError("unknown catalog command \"" + verb + "\"; use list, show, set, remove, import or export");
}

}  // namespace oahoa::cli
