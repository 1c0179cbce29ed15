// The catalog under the data root (CATALOG.DAT) as the command reads and
// writes it, its records encoded and decoded by the shared catalog codec.
#include "catalog_store.h"

#include "data_root.h"
#include "command_line.h"
#include "oahoa/record_layouts.h"
#include "file_problems.h"
#include "manager_texts.h"
#include "oahoa/recman.h"
#include "text_fields.h"

namespace oahoa::cli {
namespace {

namespace record = catalog_record;
constexpr const char* kCatalogName = record::kCatalogFile;

// The codec and the engine read the same record: their field maps agree.
constexpr bool sameMapAsTheEngine() {
  // The counts are compared first, so the loop below can use one index for both maps. The fields
  // must also stand in the same order.
  if (record::kFields.size() != records::kFileDefinition.size() || record::kSize != records::kFileDefinitionSize)
    return false;
  for (size_t i = 0; i < record::kFields.size(); ++i)
    if (record::kFields[i].name != records::kFileDefinition[i].name ||
        record::kFields[i].offset != records::kFileDefinition[i].offset ||
        record::kFields[i].width != records::kFileDefinition[i].width)
      return false;
  return true;
}
// The comparison runs while compiling, so a field moved or resized in just one of the two maps
// stops the build before any record can be misread.
static_assert(sameMapAsTheEngine());

Failure readFailure(uint16_t s) {
  return Failure("cannot read the catalog: status " + std::to_string(s) + " (" + std::string(statusMeaning(s)) + ")");
}

}  // namespace

// Only kCreate makes a missing catalog; kRead and kWrite throw and point to `oahoa init`. kRead
// opens the file read-only, the other two for changes.
Catalog::Catalog(Use use, bool* created) {
  const bool create = use == kCreate;
  root_ = requireDataRoot();
  if (created) *created = false;
  if (!recman::fileExists(kCatalogName)) {
    if (!create)
      throw Failure("no catalog in " + root_ + " (" + kCatalogName + " is missing); `oahoa init " + root_ +
                    "` makes one");
    recman::FileDescription layout{static_cast<uint16_t>(record::kSize), 4096,
                            {{recman::KeySegment{record::kKeyPosition, record::kKeyLength, recman::kKeyModifiable}}}};
    // kFileExists is accepted because another process may create the catalog between the
    // fileExists test and this call; the open below then uses that file.
    if (const int s = recman::createFile(kCatalogName, layout, false); s != 0 && s != recman::kFileExists)
      throw Failure(createProblem(kCatalogName, static_cast<uint16_t>(s)));
    if (created) *created = true;
  }
  const int16_t mode = use == kRead ? recman::kModeReadOnly : recman::kModeNormal;
  if (const uint16_t s = file_.open(kCatalogName, mode)) throw Failure(openProblem(kCatalogName, s));
}

std::vector<FileDefinition> Catalog::all() {
  std::vector<FileDefinition> out;
  std::string r;
  for (uint16_t s = file_.read(recman::kGetFirst, &r); s != recman::kEndOfFile; s = file_.read(recman::kGetNext, &r)) {
    if (s != 0) throw readFailure(s);
    // The size is checked before decode, so a record of another length is reported and not taken
    // apart at the wrong offsets.
    if (r.size() != record::kSize)
      throw Failure("the catalog holds a record of " + std::to_string(r.size()) + " bytes; expected " +
                    std::to_string(record::kSize));
    out.push_back(record::decode(r));
  }
  return out;
}

std::optional<FileDefinition> Catalog::find(const std::string& name) {
  std::string r;
  // The key is compared over its full length, so the name is upper-cased and padded to that length
  // first. Only kKeyNotFound means absent; any other status throws.
  const uint16_t s = file_.getEqual(padded(upper(name), record::kKeyLength), &r);
  if (s == recman::kKeyNotFound) return std::nullopt;
  if (s != 0) throw readFailure(s);
  return record::decode(r);
}

bool Catalog::put(const FileDefinition& d) {
  // The find does more than choose between update and insert: update is given no key, so it relies
  // on the record just read. Keep other reads from coming between them.
  const bool exists = find(d.programName).has_value();
  const std::string bytes = record::encode(d);
  const uint16_t s = exists ? file_.update(bytes) : file_.insert(bytes);
  if (s != 0) throw Failure("cannot write " + d.programName + " to the catalog: " + writeProblem(kCatalogName, s));
  return !exists;
}

bool Catalog::add(const FileDefinition& d) {
  // Unlike put, this leaves an existing definition as it is: the insert itself detects the
  // duplicate key, and false tells the caller that nothing was stored.
  const uint16_t s = file_.insert(record::encode(d));
  if (s == recman::kDuplicateKey) return false;
  if (s != 0) throw Failure("cannot write " + d.programName + " to the catalog: " + writeProblem(kCatalogName, s));
  return true;
}

bool Catalog::remove(const std::string& name) {
  // As in put, the find also selects the record, since file_.remove() takes no key.
  if (!find(name)) return false;
  if (const uint16_t s = file_.remove())
    throw Failure("cannot remove " + name + ": status " + std::to_string(s) + " (" + std::string(statusMeaning(s)) + ")");
  return true;
}

std::string Catalog::path() {
  std::string p;
  recman::resolvePath(kCatalogName, &p);
  return p;
}

}  // namespace oahoa::cli
