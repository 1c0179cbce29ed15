/* The platform boundary of liboahoa: everything the record-access engine
   needs from the outside world (record manager, service programs, run-time).

   A host binds a filled struct with oahoa_bind_platform(); the library copies
   it. Without a binding the library uses its built-in default platform (the
   embedded record manager, the built-in service programs and, when the
   process runs one, the GnuCOBOL run-time). */
#ifndef OAHOA_PLATFORM_H
#define OAHOA_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the struct below. Fields are only ever appended, each with a new
   version; the library reads a field only from a struct whose version has it.
   Version 2 appended `note`, version 3 `preload_list`. */
#define OAHOA_PLATFORM_VERSION 3

/* The preload lists an entry point may name (see preload_list below). */
#define OAHOA_PRELOAD_FULL_LIST 1   /* the module's libraries, in load order */
#define OAHOA_PRELOAD_MODULE_PAIR 2 /* this library's own file, then its module's second */

typedef struct oahoa_platform {
  uint32_t version;   /* OAHOA_PLATFORM_VERSION */
  void *host;         /* handed back as the first argument of every function below */
  /* The record-manager call, every argument by reference:
       operation        operation code (reads and steps may carry a lock bias of 100..400)
       status           written by the call: 0, or the record manager's status
       position_block   the 128-byte block that identifies the open file; the library keeps
                        it and never looks inside
       data_buffer, data_length   the record and its length in bytes (in and out)
       key_buffer       the key; on open, close and create the file name (at most 44 bytes)
       key_number       the key number; on open the open mode
       manager_text_arg, manager_word_arg   15 and 2 bytes of the caller's context area,
                        passed through unread
     Returns the status it wrote. */
  int32_t (*record_manager)(void *host, uint16_t *operation, uint16_t *status,
                            void *position_block, void *data_buffer, uint16_t *data_length,
                            void *key_buffer, int16_t *key_number,
                            void *manager_text_arg, void *manager_word_arg);
  /* Calls a program by name, arguments by reference: argv[i] points at argument i
     (integers are native little-endian int16_t / int32_t). Returns its 32-bit result. */
  int32_t (*call_program)(void *host, const char *name, int argc, void **argv);
  void (*release_program)(void *host, const char *name);
  void *(*load_library)(void *host, const char *file_name);
  void (*stop_run)(void *host, int32_t return_code);
  void (*current_date)(void *host, char digits[8]);   /* YYYYMMDD */
  void (*current_time)(void *host, char digits[8]);   /* HHMMSScc */
  uint8_t (*upper_case)(void *host, char *field, uint16_t length);
  uint8_t (*lower_case)(void *host, char *field, uint16_t length);
  /* Version 2 and up. One message of the library's own, one line of text without
     a line end (a lock wait that lasts, an update written over another one, a
     call with a NULL parameter). The library prints nothing itself: with NULL
     here, or a version-1 struct, it writes the line on standard error after the
     prefix "liboahoa: ". */
  void (*note)(void *host, const char *text);
  /* Version 3 and up. The libraries an entry point with a preload list loads,
     in order, right before it has its file created: sets *names to the list's
     names (kept valid for the life of the process) and returns how many there
     are, 0 for none. A negative answer, NULL here or an older struct means the
     default platform's lists are used (none in a library built without one). */
  int (*preload_list)(void *host, int list, const char *const **names);
} oahoa_platform;

/* Copies *platform and uses it for every later call; NULL restores the
   default. Any version from 1 up to OAHOA_PLATFORM_VERSION is accepted; only
   the fields of that version are read. Returns 0, or -1 for version 0, a
   version newer than this library, or a missing function (every function but
   `note` and `preload_list` is required). */
int  oahoa_bind_platform(const oahoa_platform *platform);

/* The default platform this library was built with, valid for the life of the
   process; NULL when it has none. A host that wants to change one function
   copies it, replaces that function and binds the copy (or, in C++, derives
   from oahoa::ForwardingPlatform in oahoa/forwarding_platform.h). */
const oahoa_platform *oahoa_default_platform(void);

/* Releases one entry point (name matched without regard to case): its next
   call starts from the initial state. A file it still has open is closed
   through the record manager first. Returns 0, or -1 if the name is unknown. */
int  oahoa_release_entry(const char *entry_name);

/* Releases every entry point. */
void oahoa_release_all(void);

/* Adds or replaces one program of the default platform's program registry
   (names match without regard to letter case); a NULL program removes it.
   Returns 0, or -1 for a NULL or over-long name. */
int  oahoa_register_program(const char *name,
                            int32_t (*program)(void *user, int argc, void **argv),
                            void *user);

#ifdef __cplusplus
}
#endif

#endif /* OAHOA_PLATFORM_H */
