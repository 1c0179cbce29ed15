// Writes the bench data under the data root: keyed files of 174-byte records
// filled through the record manager, and the catalog entries the entry points look up.
//   bench_data fill NAME COUNT   file NAME with COUNT records (keys 2*i)
//   bench_data catalog lookup    CATALOG.DAT with the OAHOA47 entry only
//   bench_data catalog all       CATALOG.DAT with every entry point, each on a small file
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "oahoa/entry_point_settings.h"
#include "oahoa/ascii_case.h"

namespace {

using namespace oahoa::recman;
using oahoa::ascii::upper;

constexpr uint16_t kBeginTransaction = 19, kEndTransaction = 20;
constexpr uint64_t kBatch = 20000;
constexpr int kSmallFileRecords = 20;

void create(const std::string& name, uint16_t recordLength, uint16_t keyLength) {
  FileDescription description;
  description.recordLength = recordLength;
  description.pageSize = bench::kPageSize;
  description.keys = {{KeySegment{1, keyLength, 0}}};
  bench::require(createFile(name, description, true) == 0, "createFile failed");
}

// Inserts `count` records in transactions of kBatch; `make` writes record i.
template <class Make>
void insertRecords(const std::string& name, uint16_t recordLength, uint64_t count, Make make) {
  bench::ManagerFile f;
  bench::require(f.open(name) == 0, "open failed");
  std::vector<char> record(recordLength);
  char key[256];
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t none = 0;
    if (i % kBatch == 0) f.call(kBeginTransaction, key, &none, key, 0);
    make(record.data(), i);
    uint16_t length = recordLength;
    if (f.call(kInsert, record.data(), &length, key, 0) != 0) {
      std::fprintf(stderr, "bench_data: insert %llu into %s: status %u\n", static_cast<unsigned long long>(i),
                   name.c_str(), f.status);
      std::exit(2);
    }
    if (i % kBatch == kBatch - 1 || i + 1 == count) {
      bench::require(f.call(kEndTransaction, key, &none, key, 0) == 0, "commit failed");
      if (count >= 1000000 && (i + 1) % 1000000 == 0)
        std::fprintf(stderr, "bench_data: %s: %llu records\n", name.c_str(), static_cast<unsigned long long>(i + 1));
    }
  }
  f.close();
}

void putDigits(char* out, int width, unsigned value) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = char('0' + value % 10);
}

// One 174-byte definition: lookup name, file name, blank alternate name and
// attributes, record length and page size as four digits each.
void definition(char* record, const std::string& lookupName, const std::string& file, uint16_t recordLength) {
  std::memset(record, ' ', bench::kCatalogRecordLength);
  std::memcpy(record, lookupName.data(), std::min<std::size_t>(lookupName.size(), 8));
  std::memcpy(record + 8, file.data(), std::min<std::size_t>(file.size(), 44));
  putDigits(record + 166, 4, recordLength);
  putDigits(record + 170, 4, bench::kPageSize);
}

struct Entry {
  std::string lookupName, file;
  uint16_t recordLength, keyLength;
};

int catalog(bool all) {
  std::vector<Entry> entries;
  if (all) {
    // Entry points sharing a lookup name share its definition and file.
    std::set<std::string> seen;
    for (const auto& settings : oahoa::kEntryTable)
      if (seen.insert(upper(settings.lookupName)).second)
        entries.push_back({upper(settings.lookupName), upper(settings.lookupName) + ".DAT", settings.recordLength,
                           settings.keyFieldLength});
  } else {
    entries.push_back({"OAHOA47", bench::kLookupFile, bench::kRecordLength, bench::kKeyLength});
  }
  create(bench::kCatalogFile, bench::kCatalogRecordLength, bench::kCatalogKeyLength);
  insertRecords(bench::kCatalogFile, bench::kCatalogRecordLength, entries.size(), [&](char* r, uint64_t i) {
    definition(r, entries[i].lookupName, entries[i].file, entries[i].recordLength);
  });
  if (!all) return 0;
  for (const Entry& e : entries) {
    create(e.file, e.recordLength, e.keyLength);
    insertRecords(e.file, e.recordLength, kSmallFileRecords, [&](char* r, uint64_t i) {
      // Key: zeros with the record number in its last two digits.
      std::memset(r, ' ', e.recordLength);
      std::memset(r, '0', e.keyLength);
      r[e.keyLength - 2] = char('0' + i / 10);
      r[e.keyLength - 1] = char('0' + i % 10);
    });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "fill" && argc == 4) {
    const std::string name = argv[2];
    const uint64_t count = std::strtoull(argv[3], nullptr, 10);
    create(name, bench::kRecordLength, bench::kKeyLength);
    insertRecords(name, bench::kRecordLength, count, bench::fillRecord);
    return 0;
  }
  if (what == "catalog" && argc == 3) return catalog(std::strcmp(argv[2], "all") == 0);
  std::fprintf(stderr, "usage: bench_data fill NAME COUNT | bench_data catalog lookup|all\n");
  return 2;
}
