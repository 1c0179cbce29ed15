// `oahoa init`: makes a data root ready for the library, its directories and
// a catalog with one definition per lookup name of the entry-point table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <map>
#include <optional>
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

// The settings file's text for a storage engine, with what it needs.
std::string settingsText(const std::string& backend, const std::optional<std::string>& connection,
                         const std::optional<std::string>& schema) {
  std::string text = "# Settings of this data root, read by every job that uses it.\n"
                     "# backend: the storage engine new data files are made in.\n"
                     "backend = " + backend + "\n";
  if (connection) text += "connection = " + *connection + "\n";
  if (schema) text += "schema = " + *schema + "\n";
  return text;
}

// Writes the settings file at the top of the root when the command asked for
// an engine: a root already set to another engine is left as it is, since
// its files were made in that one. True when the file was written.
bool writeSettings(const std::string& root, const Args& args) {
  const auto backend = args.value("backend");
  const auto connection = args.value("connection"), schema = args.value("schema");
  if (!backend) {
    if (connection || schema) throw UsageError("init: --connection and --schema go with --backend");
    return false;
  }
  const std::vector<std::string> engines = recman::storageEngineNames();
  if (std::find(engines.begin(), engines.end(), *backend) == engines.end()) {
    std::string known;
    for (const std::string& e : engines) known += (known.empty() ? "" : ", ") + e;
    throw UsageError("init: unknown storage engine \"" + *backend + "\" (this build holds: " + known + ")");
  }
  for (const auto& value : {connection, schema})
    if (value && value->find_first_of("\n\r") != std::string::npos)
      throw UsageError("init: a setting must fit on one line");
  const std::string path = root + "/" + recman::rootSettingsFileName();
  const std::string text = settingsText(*backend, connection, schema);
  std::ifstream existing(path);
  if (existing) {
    std::stringstream old;
    old << existing.rdbuf();
    if (old.str() == text) return false;
    if (old.str().find("backend = " + *backend + "\n") == std::string::npos)
      throw Failure("data root " + root + " already has settings for another storage engine (" + path +
                    "); its files were made in that one: make a new data root and copy the files with `oahoa file copy`");
  } else if (recman::fileExists("CATALOG.DAT") && recman::storageEngineOf("CATALOG.DAT") != *backend) {
    throw Failure("data root " + root + " already holds files of the " + recman::storageEngineOf("CATALOG.DAT") +
                  " engine: make a new data root for " + *backend + " and copy the files with `oahoa file copy`");
  }
  // Readable by the job's own user only when it names a connection (where
  // the database lies, and as whom); written whole under a temporary name.
  const std::string temp = path + ".new." + std::to_string(::getpid());
  const mode_t mode = connection ? 0600 : 0664;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw Failure("cannot write " + temp + ": " + std::strerror(errno));
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    throw Failure("cannot write " + path + ": " + why);
  }
  return true;
}

const char* kInitHelp =
    "usage: oahoa init [DIR] [--backend ENGINE [--connection TEXT] [--schema NAME]]\n"
    "\n"
    "Makes a data root (DIR, else $OAHOA_DATA, else ./oahoa-data) ready for the library:\n"
    "  CATALOG.DAT      one file definition per lookup name of the entry-point table:\n"
    "                   file DATA/<NAME>.DAT, the table's record length, page size 4096,\n"
    "                   key 0 the table's key field at the start of the record, unique\n"
    "                   and not modifiable (alternate keys: `oahoa catalog set --key`)\n"
    "  data/            where those files are created on first use\n"
    "  c/vorn/corebase/temp/   where work files named C:\\VORN\\Corebase\\Temp\\... land\n"
    "  oahoa.conf       with --backend: the storage engine new data files are made in\n"
    "                   (sqlite without the file; the engines of this build are listed\n"
    "                   below) and what that engine needs\n"
    "Run again, it changes nothing that exists: definitions already in the catalog are kept.\n"
    "Exit status 0 when the data root is ready.\n";

}  // namespace

int runInit(int argc, char** argv) {
  Args args("init", argc, argv, {{"root", "backend", "connection", "schema"}, {}});
  if (args.help()) {
    std::cout << kInitHelp << "Storage engines of this build:";
    for (const std::string& e : recman::storageEngineNames()) std::cout << " " << e;
    std::cout << "\n";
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
  if (writeSettings(root, args)) made.push_back("wrote " + root + "/" + recman::rootSettingsFileName());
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
