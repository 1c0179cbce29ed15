// The rules a file definition typed by a user must keep before it goes into
// the catalog, and the warnings when no entry point would use it as it is.
#pragma once

#include <string>

#include "oahoa/catalog_record.h"

namespace oahoa::cli {

using catalog_record::FileDefinition;

// Checks a definition as typed by a user and upper-cases its name; `where`
// prefixes the messages (UsageError). Its attributes field may carry a key
// layout (catalog_record::joinAttributes): every segment must lie inside the
// record, and layout and text together must fit the field.
void check(FileDefinition& d, const std::string& where);
// The attributes field of a definition from its keys as typed (one key per
// element, e.g. "30:18:d" or "1:10,40:4") and its own text; UsageError when a
// key is malformed or the text could be taken for a key layout.
std::string attributesField(const std::vector<std::string>& keys, const std::string& text, const std::string& where);
// Holds a definition against the entry points that look its name up. Refused
// (Failure) unless `force`: a record length shorter than an entry point's
// record, which would cut every record to it, and a key longer than the
// key-buffer parameter an entry point passes for it, which the record manager
// would read past. Warned on stderr: a longer record length, a first key of
// another length than the entry point's key field, and a name no entry point
// looks up.
void checkAgainstTable(const FileDefinition& d, const std::string& where, bool force);

}  // namespace oahoa::cli
