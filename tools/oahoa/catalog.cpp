// `oahoa catalog`: list, show, set, remove, import and export the file
// definitions of the catalog under the data root.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "byte_escapes.h"
#include "catalog_store.h"
#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "definition_rules.h"
#include "json_csv.h"
#include "numbers.h"
#include "oahoa/recman.h"
#include "progress.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

namespace record = catalog_record;

// The stored attributes field holds the keys and the free text together; splitAttributes takes
// them apart, so the JSON gives the text under "attributes" and the keys under "keys". A
// definition without keys gets an empty array there, not a missing member.
Json definitionJson(const FileDefinition& d) {
  const record::Attributes attributes = record::splitAttributes(d.otherAttributes);
  Json o = Json::object();
  o["name"] = jsonText(d.programName);
  o["file"] = jsonText(d.fileName);
  o["alternate_file"] = jsonText(d.alternateFileName);
  o["attributes"] = jsonText(attributes.text);
  o["record_length"] = d.recordLength;
  o["page_size"] = d.pageSize;
  Json keys = Json::array();
  for (const auto& key : attributes.keys) keys.push_back(record::keyText(key));
  o["keys"] = std::move(keys);
  return o;
}

// `show --json` comes through here as well, with a list of one, so both verbs print the same form
// and a reader of the output needs only one parser.
void printJson(const std::vector<FileDefinition>& list) {
  std::vector<Json> elements;
  for (const FileDefinition& d : list) elements.push_back(definitionJson(d));
  std::cout << jsonList(elements) << "\n";
}

void printDefinition(const FileDefinition& d) {
  const record::Attributes attributes = record::splitAttributes(d.otherAttributes);
  std::cout << "name            " << visible(d.programName) << "\n"
            << "file            " << visible(d.fileName) << "\n"
            << "alternate file  " << visible(d.alternateFileName) << "\n"
            << "attributes      " << visible(attributes.text) << "\n"
            << "record length   " << d.recordLength << "\n"
            << "page size       " << d.pageSize << "\n";
  if (attributes.keys.empty()) std::cout << "keys            none given: the entry point's key field, not modifiable\n";
  // The place in the list is the key number. From key 10 on the number takes two characters, so
  // one space less follows it: 4 + 1 + 11 and 4 + 2 + 10 both put the value in column 16, in line
  // with the labels above.
  for (size_t k = 0; k < attributes.keys.size(); ++k)
    std::cout << "key " << k << (k < 10 ? "           " : "          ") << record::keyText(attributes.keys[k]) << "\n";
  std::string path;
  // The path line is left out when the definition names no file or the name cannot be resolved. A
  // file that does not exist is no error, since the definition may be stored before the file is
  // created.
  if (!d.fileName.empty() && recman::resolvePath(d.fileName, &path) == 0)
    std::cout << "path            " << visible(path) << (recman::fileExists(d.fileName) ? "" : " (not created yet)") << "\n";
}

// A file that is already there keeps its keys: the catalog's are used only
// when the file is created. Said when they differ.
void warnAboutExistingKeys(const FileDefinition& d) {
  const record::KeyLayout keys = record::splitAttributes(d.otherAttributes).keys;
  recman::FileDescription description;
  uint64_t records = 0;
  // Nothing is compared when the definition gives no keys, names no file, or statFile fails, as
  // there is then no pair of layouts to set side by side. The record count is asked for only
  // because statFile takes the argument.
  if (keys.empty() || d.fileName.empty() || recman::statFile(d.fileName, &description, &records) != 0) return;
  record::KeyLayout existing;
  for (const auto& key : description.keys) {
    existing.emplace_back();
    // Only the three flag bits that a catalog key can express are kept. Any other bit in the
    // file's own description would make equal keys look different and bring up a needless warning.
    for (const auto& s : key)
      existing.back().push_back(record::KeySegment{s.position, s.length,
                                                   static_cast<uint16_t>(s.flags & (record::kDuplicates | record::kModifiable |
                                                                                    record::kDescending))});
  }
  // The order of the keys counts as well as their segments: 1:10 30:18:d differs from 30:18:d
  // 1:10, because the place of a key is its number.
  if (existing != keys)
    std::fprintf(stderr,
                 "oahoa: warning: %s exists with the keys %s; it keeps them (the catalog's keys are used when a file "
                 "is created; docs/alternate-keys.md says how to change them)\n",
                 visible(d.fileName).c_str(), record::layoutText(existing).c_str());
}

// The keys column of the CSV: the keys apart by spaces, "1:10 30:18:d".
std::vector<std::string> keyWords(const std::string& column) {
  // The space added to the end of the column closes the last word, so no extra step is needed
  // after the loop. "1:10 30:18:d" gives two words; an empty column or one of spaces alone gives
  // none, and a run of spaces makes no empty word.
  std::vector<std::string> words;
  std::string word;
  for (const char c : column + " ") {
    // A moved-from string has no specified content, so clear() is needed before the next word is
    // collected in it.
    if (c != ' ') word += c;
    else if (!word.empty()) words.push_back(std::move(word)), word.clear();
  }
  return words;
}

// The text repeats facts that live in code: the verbs and options of runCatalog, the CSV columns
// that readImport accepts and the default page size. A change to one of them has to be made here
// too.
const char* kCatalogHelp =
    "usage: oahoa catalog list [--json]\n"
    "       oahoa catalog show NAME [--json]\n"
    "       oahoa catalog set NAME --file F --record-length N [--page-size N]\n"
    "                             [--key SEGMENTS ...] [--alternate-file F]\n"
    "                             [--attributes TEXT] [--force]\n"
    "       oahoa catalog remove NAME\n"
    "       oahoa catalog import FILE.csv [--force]\n"
    "       oahoa catalog export\n"
    "\n"
    "The catalog (CATALOG.DAT under the data root) tells every entry point its file.\n"
    "NAME is the lookup name (8 characters at most, stored upper-cased); file names are\n"
    "relative to the data root unless they start with / or a drive letter (C:\\...).\n"
    "  set      adds the definition or replaces the one of that name (page size 4096\n"
    "           unless given; alternate file = file unless given)\n"
    "  --key    one key of the file, in key-number order (the first is key 0): the\n"
    "           file is created with these keys when an entry point opens it first.\n"
    "           SEGMENTS is POS:LEN[:FLAGS] (POS counting from 1), several joined by\n"
    "           commas; FLAGS letters d (duplicates allowed), m (modifiable: an update\n"
    "           may change it), r (descending). Example: --key 1:10 --key 30:18:d\n"
    "           Without keys the file gets the entry point's key field at the start\n"
    "           of the record, unique and not modifiable. Keys and attributes share\n"
    "           the entry's 70 attribute characters (stored as \"KEYS(1:10 30:18:d) TEXT\")\n"
    "  --force  stores a definition that an entry point could not use safely: a\n"
    "           record length shorter than its records (which would cut every record\n"
    "           to it), or a key longer than the key buffer it passes for that key\n"
    "  import   sets every row of a CSV file with the header\n"
    "           name,file,record_length[,page_size][,alternate_file][,attributes][,keys]\n"
    "           (keys: the --key values apart by spaces); all rows are checked first,\n"
    "           and nothing changes if one is wrong or refused\n"
    "  export   writes the catalog in that CSV form to standard output\n"
    "Options: --root DIR  the data root (default $OAHOA_DATA, else ./oahoa-data)\n"
    "Exit status: 0 success, 1 failure (e.g. no such definition, a refused definition,\n"
    "a malformed CSV file), 2 wrong command line.\n";

// The rows of a CSV file, each checked as `catalog set` checks its values.
// Every fault of the file is a Failure: the command line was right.
std::vector<FileDefinition> readImport(const std::string& fileName, bool force) {
  // Binary mode leaves line ends as they are, so a line of a CRLF file still ends in "\r" after
  // getline. The test for blank lines below allows for that.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw Failure("cannot read " + fileName + "; check the path");
  std::string line;
  if (!std::getline(in, line)) throw Failure(fileName + " is empty; the first line must be the header name,file,record_length,...");
  const auto header = parseCsvLine(line);
  std::map<std::string, size_t> column;
  // A header that cannot be parsed leaves the map empty, and the check for required columns then
  // reports it. Columns may stand in any order; if a name is repeated, the last one counts.
  if (header)
    for (size_t i = 0; i < header->size(); ++i) column[trimRight((*header)[i])] = i;
  for (const char* required : {"name", "file", "record_length"})
    if (!column.count(required))
      throw Failure(fileName + ":1: the header needs the columns name,file,record_length (and may add page_size,alternate_file,attributes,keys)");
  // An unknown column is refused, not skipped. A misspelt "pagesize" would otherwise go unnoticed
  // and every row would get the default page size.
  for (const auto& [name, index] : column)
    if (name != "name" && name != "file" && name != "record_length" && name != "page_size" && name != "alternate_file" &&
        name != "attributes" && name != "keys")
      throw Failure(fileName + ":1: unknown column \"" + name + "\"");

  std::vector<FileDefinition> rows;
  std::set<std::string> names;
  for (size_t number = 2; std::getline(in, line); ++number) {
    if (trimRight(line).empty() || trimRight(line) == "\r") continue;
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    const auto fields = parseCsvLine(line);
    if (!fields) throw Failure(where + "broken quoting");
    // A column missing from the header and a row too short to reach it both read as an empty
    // string. For the optional columns that means the default; the required ones go on to the
    // checks with the empty value.
    auto get = [&](const char* name) -> std::string {
      const auto it = column.find(name);
      return it != column.end() && it->second < fields->size() ? (*fields)[it->second] : std::string();
    };
    FileDefinition d;
    // The helpers in this block are shared with `catalog set`, where a bad value is a UsageError.
    // Here the value came from the file, so the error is turned into a Failure with the same text.
    try {
      d.pageSize = kDefaultPageSize;
      d.programName = get("name");
      d.fileName = get("file");
      d.alternateFileName = get("alternate_file").empty() ? d.fileName : get("alternate_file");
      d.otherAttributes = attributesField(keyWords(get("keys")), get("attributes"), where);
      d.recordLength = static_cast<unsigned>(parseNumber(get("record_length"), 1, 9999, where + "record length"));
      if (!get("page_size").empty()) d.pageSize = static_cast<unsigned>(parseNumber(get("page_size"), 1, 9999, where + "page size"));
      check(d, where);
    } catch (const UsageError& e) {
      throw Failure(e.what());
    }
    // Without this test a second row of the same name would quietly replace the first during the
    // import, and the counts of added and replaced would mislead.
    if (!names.insert(d.programName).second) throw Failure(where + d.programName + " appears twice");
    checkAgainstTable(d, where, force);
    rows.push_back(d);
  }
  return rows;
}

int catalogImport(const std::string& fileName, bool force) {
  // The whole file is read and checked before the catalog is opened. A bad row therefore neither
  // creates a catalog nor starts a transaction.
  const std::vector<FileDefinition> rows = readImport(fileName, force);

  Catalog catalog(Catalog::kCreate);
  // The transaction makes the rows one unit: they are all stored by the commit or, if a put
  // throws, undone by the abort. A catalog newly created by the constructor was made before this
  // point and is not part of it.
  if (const uint16_t s = catalog.file().begin()) throw Failure("cannot start a transaction on the catalog: status " + std::to_string(s));
  size_t added = 0;
  Progress progress("importing", rows.size());
  try {
    for (size_t i = 0; i < rows.size(); ++i) {
      // put returns true for a new name and false for a replaced one. With 5 rows of which 2 are
      // new, the summary says 2 added, 3 replaced.
      added += catalog.put(rows[i]) ? 1 : 0;
      progress.tick(i + 1);
    }
  } catch (...) {
    // The abort has to come before the rethrow, while the catalog object still exists; the
    // exception then goes on unchanged to the caller.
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

int runCatalog(int argc, char** argv) {
  // The first list holds the options that take a value, the second the plain flags. "key" may be
  // given several times and is read with args.all, which keeps the key order that numbers the
  // keys.
  Args args("catalog", argc, argv,
            {{"root", "file", "record-length", "page-size", "alternate-file", "attributes", "key"}, {"json", "force"}});
  // Both cases print the help, but only a request for it counts as success; a call without a verb
  // returns the usage status.
  if (args.help() || args.positional().empty()) {
    std::cout << kCatalogHelp;
    return args.help() ? kExitOk : kExitUsage;
  }
  // The root must be set before any Catalog is constructed, because the constructor looks up the
  // data root and opens the file there.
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
    std::printf("%-8s  %-44s  %6s  %5s  %s\n", "NAME", "FILE", "RECLEN", "PAGE", "KEYS");
    // The widths are minimums: a file name longer than 44 characters is printed whole and pushes
    // the later columns right. The strings made in the arguments live until the printf call has
    // ended, so their c_str() pointers hold for it.
    for (const FileDefinition& d : list)
      std::printf("%-8s  %-44s  %6u  %5u  %s\n", visible(d.programName).c_str(), visible(d.fileName).c_str(),
                  d.recordLength, d.pageSize,
                  record::layoutText(record::splitAttributes(d.otherAttributes).keys).c_str());
    return kExitOk;
  }
  if (verb == "show" || verb == "remove") {
    args.expectPositional(2, 2, "NAME");
    const std::string name = args.positional()[1];
    // kWrite opens the catalog for changes but does not create one, so `remove` on a root without
    // a catalog fails just as `show` does.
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
    FileDefinition d;
    d.pageSize = kDefaultPageSize;
    d.programName = args.positional()[1];
    const auto file = args.value("file");
    const auto length = args.value("record-length");
    if (!file || !length) throw UsageError("catalog set needs --file F and --record-length N; `oahoa catalog --help` shows an example");
    d.fileName = *file;
    d.alternateFileName = args.value("alternate-file").value_or(d.fileName);
    // Keys and free text go into one stored field and share its length, so they are combined here
    // and not kept as two values.
    d.otherAttributes = attributesField(args.all("key"), args.value("attributes").value_or(""), "");
    d.recordLength = static_cast<unsigned>(parseNumber(*length, 1, 9999, "record length"));
    if (auto page = args.value("page-size")) d.pageSize = static_cast<unsigned>(parseNumber(*page, 1, 9999, "page size"));
    check(d, "");
    // Both checks come before the Catalog is constructed, since kCreate would otherwise leave a
    // new catalog behind for a definition that is then refused.
    checkAgainstTable(d, "", args.flag("force"));
    bool created = false;
    Catalog catalog(Catalog::kCreate, &created);
    if (created) std::cout << "created catalog " << Catalog::path() << "\n";
    const bool added = catalog.put(d);
    std::cout << (added ? "added " : "replaced ") << d.programName << ": " << d.fileName << ", " << d.recordLength
              << "-byte records, page size " << d.pageSize << "\n";
    // This comes after the put: the definition is stored either way, and the warning does not
    // change the exit status.
    warnAboutExistingKeys(d);
    return kExitOk;
  }
  if (verb == "import") {
    args.expectPositional(2, 2, "FILE.csv");
    // Called for its check alone, the result being dropped: trouble with the data root comes up
    // before the CSV file is read, not after it.
    requireDataRoot();
    return catalogImport(args.positional()[1], args.flag("force"));
  }
  if (verb == "export") {
    args.expectPositional(1, 1, "");
    Catalog catalog(Catalog::kRead);
    // The header is printed only once the catalog is open, so a failure to open it writes nothing
    // to standard output. The names must stay among those readImport accepts, or an export could
    // not be imported again.
    std::cout << "name,file,record_length,page_size,alternate_file,attributes,keys\n";
    for (const FileDefinition& d : catalog.all()) {
      const record::Attributes attributes = record::splitAttributes(d.otherAttributes);
      std::cout << csvField(d.programName) << "," << csvField(d.fileName) << "," << d.recordLength << "," << d.pageSize << ","
                << csvField(d.alternateFileName) << "," << csvField(attributes.text) << ","
                << csvField(record::layoutText(attributes.keys)) << "\n";
    }
    return kExitOk;
  }
  throw UsageError("unknown catalog command \"" + verb + "\"; use list, show, set, remove, import or export");
}

}  // namespace oahoa::cli
