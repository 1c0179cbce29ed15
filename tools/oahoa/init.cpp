// `oahoa init`: makes a data root ready for the library, its directories and
// a catalog with one definition per lookup name of the entry-point table.
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "byte_escapes.h"
#include "catalog_store.h"
#include "command_line.h"
#include "commands.h"
#include "data_root.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/recman.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

// Directory the work-file name rules reach under drive letter C ("C:\VORN\Corebase\Temp\...").
constexpr const char* kWorkFileDirectory = "c/vorn/corebase/temp";

// One definition per lookup name of the entry-point table, as `init` writes
// them, with the one key the table knows: the key field at the start of the
// record, unique and not modifiable. Where an alternate key lies in the record
// the table does not say; `oahoa catalog set --key` gives those.
std::vector<FileDefinition> tableDefinitions() {
  std::vector<FileDefinition> out;
  std::set<std::string> seen;
  for (const EntryPointSettings& e : kEntryTable) {
    FileDefinition d;
    d.programName = upper(e.lookupName);
    if (!seen.insert(d.programName).second) continue;
    d.fileName = d.alternateFileName = "DATA/" + d.programName + ".DAT";
    d.recordLength = e.recordLength;
    d.pageSize = kDefaultPageSize;
    d.otherAttributes = catalog_record::joinAttributes({{catalog_record::KeySegment{1, e.keyFieldLength, 0}}}, "");
    out.push_back(d);
  }
  return out;
}

// "62 definitions for 63 entry points (OAHOA90 and OAHOA90A share one)": the
// entry points that share a lookup name share its definition.
std::string tableSummary(size_t definitions) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const EntryPointSettings& e : kEntryTable) byName[upper(e.lookupName)].push_back(e.entryName);
  std::string shared;
  for (const auto& [name, entries] : byName) {
    if (entries.size() < 2) continue;
    std::string group;
    for (size_t i = 0; i < entries.size(); ++i)
      group += (i == 0 ? "" : i + 1 == entries.size() ? " and " : ", ") + entries[i];
    shared += (shared.empty() ? "" : "; ") + group + (entries.size() == 2 ? " share one" : " share one each");
  }
  return std::to_string(definitions) + " definitions for " + std::to_string(kEntryTable.size()) + " entry points" +
         (shared.empty() ? "" : " (" + shared + ")");
}

const char* kInitHelp =
    "usage: oahoa init [DIR]\n"
    "\n"
    "Makes a data root (DIR, else $OAHOA_DATA, else ./oahoa-data) ready for the library:\n"
    "  CATALOG.DAT      one file definition per lookup name of the entry-point table:\n"
    "                   file DATA/<NAME>.DAT, the table's record length, page size 4096,\n"
    "                   key 0 the table's key field at the start of the record, unique\n"
    "                   and not modifiable (alternate keys: `oahoa catalog set --key`)\n"
    "  data/            where those files are created on first use\n"
    "  c/vorn/corebase/temp/   where work files named C:\\VORN\\Corebase\\Temp\\... land\n"
    "Run again, it changes nothing that exists: definitions already in the catalog are kept.\n"
    "Exit status 0 when the data root is ready.\n";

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
  const std::vector<FileDefinition> definitions = tableDefinitions();
  for (const FileDefinition& d : definitions) (catalog.add(d) ? added : kept)++;
  if (added) made.push_back("added " + std::to_string(added) + " file definitions (page size 4096, key 0 from the table)");

  if (made.empty()) {
    std::cout << "data root " << visible(root) << " is ready; nothing changed (" << kept << " definitions kept)\n";
  } else {
    std::cout << "data root " << visible(root) << "\n";
    for (const std::string& m : made) std::cout << "  " << visible(m) << "\n";
    if (kept) std::cout << "  kept " << kept << " definitions that were already there\n";
  }
  std::cout << "the table has " << tableSummary(definitions.size()) << "\n";
  return kExitOk;
}

}  // namespace oahoa::cli
