// The texts of the record manager's statuses and operation codes, and the
// operation names that `call --op` takes.
#pragma once

#include <string>
#include <string_view>

namespace oahoa::cli {

// What a record-manager status means, in a few words.
std::string_view statusMeaning(unsigned status);
// The name of an operation code ("get-equal"), empty when it has none.
std::string_view operationName(unsigned operation);
// The code of an operation name, -1 when there is none.
int operationCode(std::string_view name);
// Every operation name with its code, for help texts.
std::string operationList();
// Every status with its meaning, for help texts.
std::string statusList();

}  // namespace oahoa::cli
