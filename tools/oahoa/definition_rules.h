// The rules a file definition typed by a user must keep before it goes into
// the catalog, and the warnings when no entry point would use it as it is.
#pragma once

#include <string>

#include "oahoa/catalog_record.h"

namespace oahoa::cli {

using catalog_record::FileDefinition;

// Checks a definition as typed by a user and upper-cases its name; `where`
// prefixes the messages (UsageError).
void check(FileDefinition& d, const std::string& where);
// Tells on stderr about a definition that no entry point would use as it stands.
void warnAgainstTable(const FileDefinition& d);

}  // namespace oahoa::cli
