// The rules a file definition typed by a user must keep before it goes into
// the catalog, and the warnings against the entry-point table.
#include "definition_rules.h"

#include <cstdio>

#include "byte_escapes.h"
#include "command_line.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/recman.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

bool printableText(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

}  // namespace

void check(FileDefinition& d, const std::string& where) {
  namespace record = catalog_record;
  const size_t nameWidth = record::kProgramName.width, fileWidth = record::kFileName.width,
               attributesWidth = record::kOtherAttributes.width;
  if (hasControl(d.programName))
    throw UsageError(where + "bad name \"" + escape(d.programName) + "\": it holds control characters; give the lookup name, "
                     "1 to " + std::to_string(nameWidth) + " printable characters without spaces");
  if (d.programName.empty() || d.programName.size() > nameWidth || !printableText(d.programName) || d.programName.find(' ') != std::string::npos)
    throw UsageError(where + "bad name \"" + escape(d.programName) + "\": give the lookup name, 1 to " + std::to_string(nameWidth) + " characters without spaces");
  d.programName = upper(d.programName);  // the engine looks names up upper-cased
  for (std::string* f : {&d.fileName, &d.alternateFileName}) {
    std::string path;
    if (hasControl(*f))
      throw UsageError(where + "bad file name \"" + escape(*f) + "\": it holds control characters; give printable "
                       "characters only");
    if (f->size() > fileWidth || !printableText(*f) || recman::resolvePath(*f, &path) != 0)
      throw UsageError(where + "bad file name \"" + escape(*f) +
                       "\": give at most " + std::to_string(fileWidth) + " characters, relative to the data root (e.g. DATA/" + d.programName + ".DAT)");
  }
  if (d.otherAttributes.size() > attributesWidth || !printableText(d.otherAttributes))
    throw UsageError(where + "attributes take at most " + std::to_string(attributesWidth) + " printable characters");
  if (d.recordLength < 1 || d.recordLength > 9999)
    throw UsageError(where + "bad record length " + std::to_string(d.recordLength) + ": give 1 to 9999");
  if (d.pageSize < 1 || d.pageSize > 9999)
    throw UsageError(where + "bad page size " + std::to_string(d.pageSize) + ": give 1 to 9999");
}

void warnAgainstTable(const FileDefinition& d) {
  bool used = false;
  for (const EntryPointSettings& e : kEntryTable) {
    if (upper(e.lookupName) != d.programName) continue;
    used = true;
    if (e.recordLength != d.recordLength)
      std::fprintf(stderr, "oahoa: warning: %s uses %u-byte records, the definition says %u\n", e.entryName,
                   e.recordLength, d.recordLength);
  }
  if (!used) std::fprintf(stderr, "oahoa: warning: no entry point looks up \"%s\"; stored all the same\n", d.programName.c_str());
}

}  // namespace oahoa::cli
