// The default platform's notices of the library: one line on stderr and one
// line, time-stamped, in errors.log under the data root.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "programs.h"

namespace oahoa::runtime {

void note(void*, const char* text) {
  if (text == nullptr) return;
  std::fprintf(stderr, "oahoa: %s\n", text);
  if (!programs::appendToDataRootFile(programs::kErrorLog, programs::timeStamp() + " " + text + " | pid " +
                                                               std::to_string(getpid()) + "\n"))
    std::fprintf(stderr, "oahoa: the notice could not be added to errors.log under the data root\n");
}

}  // namespace oahoa::runtime
