// oahoa_release_cobol: the release of one entry point, callable from COBOL
// with the entry point's name in a space-padded field.
#include "exports/api.h"
#include "oahoa/oahoa.h"

// The name is read as a COBOL field: at most 8 characters, ended early by a
// space or a NUL (PIC X(8) "OAHOA47 " or a C string). 0 when released, -1 when
// the field names no entry point.
OAHOA_API int oahoa_release_cobol(const char* name) {
  if (name == nullptr) return -1;
  char text[9] = {};
  for (size_t i = 0; i < 8 && name[i] != '\0' && name[i] != ' '; ++i) text[i] = name[i];
  if (text[0] == '\0') return -1;
  return oahoa_release_entry(text);
}
