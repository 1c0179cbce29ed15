// The engine's notices of its own, one line each through the platform: a wait
// for a locked record that lasts, an update written over another writer's, a
// file that may not be reached or is damaged.
// They name the entry point, the file, the operation and who called (the
// CommonArea's log-source fields), never record bytes.
#include <cstdio>

#include "engine/call.h"
#include "oahoa/common_area.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

// The file-name field without its trailing spaces, other bytes than
// printable ASCII shown as '?'.
void printableName(const char* field, char (&out)[kFileNameWidth + 1]) {
  size_t end = kFileNameWidth;
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  for (size_t i = 0; i < end; ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    out[i] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
  }
  out[end] = '\0';
}

// The line with who called appended, as the error reports end.
void noteWithCaller(Call& c, const char* text) {
  char caller[common_area::kCallerTextSize];
  common_area::formatCaller(c.args.context, caller, sizeof caller);
  char line[512];
  std::snprintf(line, sizeof line, "%s%s", text, caller);
  services::note(c.platform, line);
}

}  // namespace

void noteLockWait(Call& c, const char* fileName, uint16_t operation, int64_t seconds) {
  char name[kFileNameWidth + 1];
  printableName(fileName, name);
  char line[200];
  std::snprintf(line, sizeof line, "%s: waiting %lld s for a locked record of %s, operation %u", c.settings.entryName,
                static_cast<long long>(seconds), name, static_cast<unsigned>(operation));
  noteWithCaller(c, line);
}

void noteOverwrittenUpdate(Call& c, uint16_t operation) {
  char name[kFileNameWidth + 1];
  printableName(c.state.dataFileName, name);
  char line[240];
  std::snprintf(line, sizeof line,
                "%s: update conflict on %s, operation %u: the record was changed by another writer since it "
                "was read; the update is repeated over that change",
                c.settings.entryName, name, static_cast<unsigned>(operation));
  noteWithCaller(c, line);
}

void noteFileFailure(Call& c, uint16_t operation, uint16_t status) {
  const char* what = status == record_manager::kPermissionDenied ? "permission denied"
                     : status == record_manager::kDamaged          ? "the data file is damaged"
                     : status == record_manager::kIoError          ? "input/output error (a record may fail its checksum)"
                                                                   : nullptr;
  if (what == nullptr) return;
  char name[kFileNameWidth + 1];
  printableName(c.state.dataFileName, name);
  char line[240];
  std::snprintf(line, sizeof line, "%s: %s: %s (status %u, operation %u)", c.settings.entryName, name, what,
                static_cast<unsigned>(status), static_cast<unsigned>(operation));
  noteWithCaller(c, line);
}

}  // namespace oahoa::engine
