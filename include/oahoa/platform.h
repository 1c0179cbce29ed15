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

/* Version 2 appended `note`; a version-1 struct (without it) is still accepted. */
#define OAHOA_PLATFORM_VERSION 2

typedef struct oahoa_platform {
  uint32_t version;   /* OAHOA_PLATFORM_VERSION */
  void *host;         /* handed back as the first argument of every function below */
  /* The record-manager call: the nine arguments of the record-manager contract, in its order. */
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
  /* Version 2 and up. One notice of the library's own, one line of text without
     a line end (a lock wait that lasts, an update written over another one).
     NULL, or a version-1 struct: the library writes the notice on stderr. */
  void (*note)(void *host, const char *text);
} oahoa_platform;

/* Copies *platform and uses it for every later call; NULL restores the
   default. Returns 0, or -1 for an unknown version or a missing function
   (every function but `note` is required). */
int  oahoa_bind_platform(const oahoa_platform *platform);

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
