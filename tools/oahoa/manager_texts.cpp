// The texts of the record manager's statuses and operation codes, as the
// command prints them, and the operation names `call --op` takes.
#include "manager_texts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "oahoa/recman.h"

namespace oahoa::cli {

std::string_view statusMeaning(unsigned status) { return recman::statusText(status); }

namespace {
// Operation names as the command line takes them: the record manager's text
// with hyphens for spaces ("get-equal"), so that a name is one word.
struct OperationName {
  std::string name;
  uint16_t code;
};
const std::vector<OperationName>& operationNames() {
  static const std::vector<OperationName> names = [] {
    std::vector<OperationName> out;
    for (const auto& op : record_manager::kOperations) {
      std::string name(op.text);
      std::replace(name.begin(), name.end(), ' ', '-');
      out.push_back({std::move(name), static_cast<uint16_t>(op.code)});
    }
    return out;
  }();
  return names;
}
}  // namespace

std::string_view operationName(unsigned operation) {
  for (const auto& op : operationNames())
    if (op.code == operation) return op.name;
  return {};
}

int operationCode(std::string_view name) {
  for (const auto& op : operationNames())
    if (name == op.name) return op.code;
  return -1;
}

std::string operationList() {
  std::string out;
  for (const auto& op : operationNames()) out += "  " + std::to_string(op.code) + "\t" + op.name + "\n";
  return out;
}

std::string statusList() {
  std::string out;
  for (const auto& status : record_manager::kStatuses)
    out += "  " + std::to_string(status.code) + "\t" + std::string(status.text) + "\n";
  return out;
}

}  // namespace oahoa::cli
