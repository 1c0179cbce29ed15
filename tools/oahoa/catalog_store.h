// The catalog under the data root (CATALOG.DAT) as the command reads and
// writes it: every definition, one by name, add, replace and remove.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_handle.h"
#include "oahoa/catalog_record.h"

namespace oahoa::cli {

using catalog_record::FileDefinition;

// The page size of a definition that does not give one.
inline constexpr unsigned kDefaultPageSize = 4096;

class Catalog {
 public:
  // Opens CATALOG.DAT under the data root; with kCreate, makes it when missing.
  // A reader opens it read-only, so that a data root the job may only read
  // can still be listed and shown.
  enum Use { kRead, kWrite, kCreate };
  explicit Catalog(Use use, bool* created = nullptr);

  std::vector<FileDefinition> all();
  std::optional<FileDefinition> find(const std::string& name);
  // Adds or replaces; true when it was added.
  bool put(const FileDefinition& d);
  // Adds when missing; true when it was added.
  bool add(const FileDefinition& d);
  bool remove(const std::string& name);
  DataFile& file() { return file_; }
  const std::string& root() const { return root_; }
  // Where the catalog lies on disk.
  static std::string path();

 private:
  std::string root_;
  DataFile file_;
};

}  // namespace oahoa::cli
