/* oahoa_release_cobol from C: the name fields it takes and refuses, and a
   release between a get first and a get next of OAHOA06 (run by cancel.sh in a
   data root whose catalog defines OAHOA06). Exits 0 when all holds. */
#include <oahoa/oahoa.h>
#include <stdio.h>
#include <string.h>

static char common[OAHOA_COMMON_AREA_SIZE];
static char record[129], status[8];

static void call(const char *operation) {
  char op[6], key[] = "0000", mode[] = "000";
  memcpy(op, operation, 6);
  OAHOA06(common, op, record, status, key, mode);
}

int main(void) {
  static const struct {
    const char *field; /* read as given: 8 bytes at most */
    int expected;
  } names[] = {
      {"OAHOA06 ", 0},  {"OAHOA06", 0},          {"oahoa06 ", 0}, {"OAHOA114XYZ", 0},
      {"        ", -1}, {"OAHOA0  OAHOA06", -1}, {"", -1},        {"OAHOA06X", -1},
  };
  int failures = 0;
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    const int answer = oahoa_release_cobol(names[i].field);
    if (answer != names[i].expected) {
      printf("oahoa_release_cobol(\"%s\") = %d, expected %d\n", names[i].field, answer, names[i].expected);
      ++failures;
    }
  }
  if (oahoa_release_cobol(NULL) != -1) ++failures;

  memset(common, ' ', sizeof common);
  memset(record, ' ', sizeof record);
  memcpy(record, "C-1", 3);
  call("00002");
  memcpy(record, "C-2", 3);
  call("00002");
  call("00012");
  oahoa_release_cobol("OAHOA06 ");
  call("00006");
  printf("RELEASED-FROM-C:%.7s\n", status);
  if (memcmp(status, "0000008", 7) != 0) ++failures;
  return failures != 0;
}
