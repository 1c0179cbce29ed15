// The texts of the record manager's statuses and operation codes, as the
// command prints them, and the operation names `call --op` takes.
#include "manager_texts.h"

#include <cstdint>
#include <string>

namespace oahoa::cli {

std::string_view statusMeaning(unsigned status) {
  switch (status) {
    case 0: return "success";
    case 1: return "bad operation code";
    case 2: return "I/O error";
    case 3: return "file not open";
    case 4: return "key not found";
    case 5: return "duplicate key";
    case 6: return "bad key number";
    case 8: return "no current record";
    case 9: return "end of file";
    case 10: return "key may not be changed";
    case 11: return "bad file name";
    case 12: return "file not found";
    case 21: return "key buffer missing";
    case 22: return "bad data length or file description";
    case 30: return "not a data file";
    case 31: return "data file damaged";
    case 37: return "transaction already active";
    case 39: return "no transaction active";
    case 41: return "close refused inside a transaction";
    case 43: return "bad record address";
    case 46: return "file opened read-only";
    case 59: return "file already exists";
    case 80: return "record changed since it was read";
    case 84: return "record or file locked";
    case 85: return "file in use";
    case 86: return "lock file missing, replaced or in a wrong state";
    case 94: return "permission denied";
    case 3006: return "file removed or replaced while open";
    default: return "unknown status";
  }
}

namespace {
struct OperationName {
  const char* name;
  uint16_t code;
};
constexpr OperationName kOperations[] = {
    {"open", 0}, {"close", 1}, {"insert", 2}, {"update", 3}, {"delete", 4}, {"get-equal", 5},
    {"get-next", 6}, {"get-previous", 7}, {"get-greater", 8}, {"get-greater-or-equal", 9},
    {"get-less", 10}, {"get-less-or-equal", 11}, {"get-first", 12}, {"get-last", 13},
    {"create", 14}, {"stat", 15}, {"begin-transaction", 19}, {"end-transaction", 20},
    {"abort-transaction", 21}, {"get-position", 22}, {"get-direct", 23}, {"step-next", 24},
    {"unlock", 27}, {"step-first", 33}, {"step-last", 34}, {"step-previous", 35},
};
}  // namespace

std::string_view operationName(unsigned operation) {
  for (const auto& op : kOperations)
    if (op.code == operation) return op.name;
  return {};
}

int operationCode(std::string_view name) {
  for (const auto& op : kOperations)
    if (name == op.name) return op.code;
  return -1;
}

std::string operationList() {
  std::string out;
  for (const auto& op : kOperations) out += "  " + std::to_string(op.code) + "\t" + op.name + "\n";
  return out;
}

}  // namespace oahoa::cli
