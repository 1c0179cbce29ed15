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

// Accepts 0x20 to 0x7e, so a space passes and so does an empty text; callers that forbid either
// test for it themselves.
bool printableText(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

}  // namespace

// The rules run in order and the first broken one throws. The name is upper-cased midway, so a
// later throw leaves `d` with its new name.
void check(FileDefinition& d, const std::string& where) {
  namespace record = catalog_record;
  const size_t nameWidth = record::kProgramName.width, fileWidth = record::kFileName.width,
               attributesWidth = record::kOtherAttributes.width;
  // Comes before the general name test, which would also refuse a control character but without
  // saying that this is the reason.
  if (hasControl(d.programName))
    throw UsageError(where + "bad name \"" + escape(d.programName) + "\": it holds control characters; give the lookup name, "
                     "1 to " + std::to_string(nameWidth) + " printable characters without spaces");
  // The space needs its own search because printableText lets it pass.
  if (d.programName.empty() || d.programName.size() > nameWidth || !printableText(d.programName) || d.programName.find(' ') != std::string::npos)
    throw UsageError(where + "bad name \"" + escape(d.programName) + "\": give the lookup name, 1 to " + std::to_string(nameWidth) + " characters without spaces");
  // checkAgainstTable compares this name as it stands with upper-cased table names, so check has
  // to run before it or a lower-case name would match no entry.
  d.programName = upper(d.programName);  // the engine looks names up upper-cased
  // Both names go through the same tests. No test here asks for a non-empty name, so whether an
  // empty one passes is left to resolvePath; of its result only the status counts, not the path.
  for (std::string* f : {&d.fileName, &d.alternateFileName}) {
    std::string path;
    if (hasControl(*f))
      throw UsageError(where + "bad file name \"" + escape(*f) + "\": it holds control characters; give printable "
                       "characters only");
    if (f->size() > fileWidth || !printableText(*f) || recman::resolvePath(*f, &path) != 0)
      throw UsageError(where + "bad file name \"" + escape(*f) +
                       "\": give at most " + std::to_string(fileWidth) + " characters, relative to the data root (e.g. DATA/" + d.programName + ".DAT)");
  }
  // The split serves the message wording and the key test below. The width is measured on the
  // unsplit field, so the key layout uses up part of the room for the text.
  const record::Attributes attributes = record::splitAttributes(d.otherAttributes);
  if (d.otherAttributes.size() > attributesWidth || !printableText(d.otherAttributes))
    throw UsageError(where + (attributes.keys.empty() ? "attributes take" : "keys and attributes take") + " at most " +
                     std::to_string(attributesWidth) + " printable characters (" + std::to_string(d.otherAttributes.size()) +
                     " given: \"" + escape(d.otherAttributes) + "\")");
  if (d.recordLength < 1 || d.recordLength > 9999)
    throw UsageError(where + "bad record length " + std::to_string(d.recordLength) + ": give 1 to 9999");
  // Positions count from 1, so a segment ends at position - 1 + length: 30:18 ends at byte 47,
  // which fits a 47-byte record and is refused for a 46-byte one.
  for (size_t k = 0; k < attributes.keys.size(); ++k)
    for (const record::KeySegment& s : attributes.keys[k])
      if (s.position - 1u + s.length > d.recordLength)
        throw UsageError(where + "key " + std::to_string(k) + " (" + record::keyText(attributes.keys[k]) +
                         ") reaches past the " + std::to_string(d.recordLength) + "-byte record");
  if (d.pageSize < 1 || d.pageSize > 9999)
    throw UsageError(where + "bad page size " + std::to_string(d.pageSize) + ": give 1 to 9999");
}

// The keys keep the order they were given in, which sets their key numbers. Neither the field
// width nor the record length is tested here; check does that on the joined field.
std::string attributesField(const std::vector<std::string>& keys, const std::string& text, const std::string& where) {
  namespace record = catalog_record;
  // Such a text would be read back as a key layout by splitAttributes, so it is refused before
  // anything is joined.
  if (text.compare(0, record::kKeysOpen.size(), record::kKeysOpen) == 0)
    throw UsageError(where + "attributes may not start with \"" + std::string(record::kKeysOpen) +
                     "\", which is where the catalog keeps the keys; give keys with --key (or the keys column)");
  record::KeyLayout layout;
  for (const std::string& key : keys) {
    layout.emplace_back();
    if (!record::parseKey(key, &layout.back()))
      throw UsageError(where + "bad key \"" + escape(key) +
                       "\": give segments POS:LEN[:FLAGS] joined by commas, FLAGS letters of d (duplicates), "
                       "m (modifiable), r (descending), e.g. 30:18:d");
  }
  return record::joinAttributes(layout, text);
}

// Several table entries may share a lookup name, and the definition is held against each of them.
// Without `force` the first refusal ends the run, so later entries are then not reported.
void checkAgainstTable(const FileDefinition& d, const std::string& where, bool force) {
  namespace record = catalog_record;
  const record::KeyLayout keys = record::splitAttributes(d.otherAttributes).keys;
  const std::string override = "; --force stores it all the same";
  bool used = false;
  for (const EntryPointSettings& e : kEntryTable) {
    if (upper(e.lookupName) != d.programName) continue;
    used = true;
    if (d.recordLength < e.recordLength && !force)
      throw Failure(where + d.programName + ": record length " + std::to_string(d.recordLength) + " is shorter than the " +
                    std::to_string(e.recordLength) + "-byte records of " + e.entryName +
                    ", which would be cut to it" + override);
    // With `force` a record length that is too short also ends up here, so it is still reported as
    // a warning.
    if (e.recordLength != d.recordLength)
      std::fprintf(stderr, "oahoa: warning: %s%s uses %u-byte records, the definition says %u\n", where.c_str(),
                   e.entryName, e.recordLength, d.recordLength);
    for (size_t k = 0; k < keys.size(); ++k) {
      unsigned length = 0;
      // A key is as long as its segments together: 1:10,40:4 makes 14 bytes.
      for (const record::KeySegment& s : keys[k]) length += s.length;
      if (k == 0 && length != e.keyFieldLength)
        std::fprintf(stderr, "oahoa: warning: %s%s keeps a %u-byte key at the start of its records, key 0 is %u bytes\n",
                     where.c_str(), e.entryName, e.keyFieldLength, length);
      char keyNumber[24];
      // Routes hold their key number as text, so key 1 must become "0001" to match. The 24 bytes
      // leave room for the longest size_t and its end mark.
      std::snprintf(keyNumber, sizeof keyNumber, "%04zu", k);
      for (size_t i = 0; i < e.keyBuffers.size(); ++i) {
        const KeyBufferRoute& r = e.keyBuffers.routes[i];
        // A key exactly as long as the buffer passes; only a longer one is refused or warned
        // about.
        if (r.parameter < 4 || std::string_view(r.keyNumber) != keyNumber || length <= r.width) continue;
        if (!force)
          throw Failure(where + d.programName + ": key " + std::to_string(k) + " is " + std::to_string(length) +
                        " bytes, but " + e.entryName + " passes a " + std::to_string(r.width) +
                        "-byte key buffer for it (parameter " + std::to_string(r.parameter) + ")" + override);
        // Reached only with `force`, as the throw above ends the other case.
        std::fprintf(stderr, "oahoa: warning: %s%s passes a %u-byte key buffer for key %zu of %u bytes\n",
                     where.c_str(), e.entryName, r.width, k, length);
      }
    }
  }
  // An unknown name is never refused, with or without `force`.
  if (!used)
    std::fprintf(stderr, "oahoa: warning: %sno entry point looks up \"%s\"; stored all the same\n", where.c_str(),
                 d.programName.c_str());
}

}  // namespace oahoa::cli
