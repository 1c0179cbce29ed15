/* liboahoa: record access for the savings-account module, one C entry point
   per data file (OAHOA01 .. OAHOA114), callable from COBOL and C.

   ABI rules, the same for every entry point:
   - Every parameter is passed by reference; the caller owns every buffer and
     must pass at least the widths below. Nothing is kept after the return.
   - Numbers travel as display digits, never as machine integers:
       operation    5 digits   "00005" get equal, "00002" insert, "00001" close ...
       status       7 digits   receives the record-manager status, "0000004"
       key number   4 digits   "0000" .. "9999" (compared as text where a key
                               buffer is chosen: "0001", not " 001")
       open mode    3 digits, signed: the last character carries the sign in its
                    upper four bits, "000" normal, "00r" (-2) read-only,
                    "00q" (-1); in COBOL a PIC S9(3) DISPLAY field.
     Characters other than digits count by their low four bits.
   - context is the application's common area (OAHOA_COMMON_AREA_SIZE
     bytes); record is the entry point's record (widths in entry_points.def).
     Entry points with key buffers take them between record and status, in
     key order.
   - The result is the 32-bit return code of the last program the call ran
     (normally the usage-log writer). No exception or signal leaves a call.
   - A NULL parameter makes the call answer -1 with one message on stderr;
     nothing else is done. An operation beyond 65535 answers status 1 and is
     not made.
   - A record locked by another holder (status 84) makes the call wait: the
     operation is repeated with pauses growing to 64 ms, a notice is written
     once the wait passes 10 s, and OAHOA_LOCK_WAIT=SECONDS in the environment
     bounds it, after which the status is 84. A lost file (3006) is opened
     again once per call; a second 3006 is the caller's status.
   - An update that meets another writer's change (80) is read again and
     repeated over that change, with a notice naming the entry point, file
     and operation; with OAHOA_CONFLICT=report the status is 80 instead.
   - OAHOA05 stamps inserts and updates: time at record offsets 140-144 and
     date at 145-149, each as unsigned packed decimal (PIC 9(8) COMP-3: a zero
     digit, the eight digits, sign nibble F).
   - One caller at a time: the library is not re-entrant. */
#ifndef OAHOA_OAHOA_H
#define OAHOA_OAHOA_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

/* Bytes of the application's common area, the context every entry point takes. */
#define OAHOA_COMMON_AREA_SIZE 250542

#ifdef __cplusplus
extern "C" {
#endif

#define OAHOA_PARAMS_HEAD void *context, char *operation, void *record
#define OAHOA_PARAMS_TAIL char *status, char *key_number, char *open_mode
#define OAHOA_PARAMS_6 OAHOA_PARAMS_HEAD, OAHOA_PARAMS_TAIL
#define OAHOA_PARAMS_7 OAHOA_PARAMS_HEAD, void *key_1, OAHOA_PARAMS_TAIL
#define OAHOA_PARAMS_8 OAHOA_PARAMS_HEAD, void *key_1, void *key_2, OAHOA_PARAMS_TAIL
#define OAHOA_PARAMS_9 OAHOA_PARAMS_HEAD, void *key_1, void *key_2, void *key_3, OAHOA_PARAMS_TAIL
#define OAHOA_PARAMS_12 OAHOA_PARAMS_HEAD, void *key_1, void *key_2, void *key_3, void *key_4, \
                        void *key_5, void *key_6, OAHOA_PARAMS_TAIL

#define OAHOA_ENTRY(name, parameter_count, ...) int32_t name(OAHOA_PARAMS_##parameter_count);
#include "entry_points.def"
#undef OAHOA_ENTRY

/* The entry-point name table: for index 0 .. oahoa_entry_count()-1, the
   exported name, its parameter count and its record width. Returns 0, or -1
   for an index out of range. */
int oahoa_entry_count(void);
int oahoa_entry_info(int index, const char **name, int *parameter_count, int *record_length);

/* One key buffer of an entry point: the key number (four digits) whose key is
   taken from parameter `parameter` (1-based in the call; 3 is the record
   itself, 4 and up the key-buffer parameters), `width` bytes of it. */
typedef struct oahoa_key_buffer {
  const char *key_number;
  int parameter;
  int width;
} oahoa_key_buffer;

/* What the entry-point table says of one entry point. The caller sets `size`
   to sizeof(oahoa_entry_description); the library fills no more than that many
   bytes, so fields appended later leave an older caller's struct alone. */
typedef struct oahoa_entry_description {
  size_t size;
  const char *name;          /* the exported name */
  const char *catalog_name;  /* the name it is looked up by in the catalog */
  const char *log_id;        /* the program id it writes to the usage log */
  int parameter_count;
  int record_length;
  int key_length;            /* bytes of the primary key, from the record's start */
  int key_buffer_count;      /* key buffers in use in key_buffers[] */
  oahoa_key_buffer key_buffers[6];
} oahoa_entry_description;

/* Fills *description for index 0 .. oahoa_entry_count()-1. Returns 0, or -1 for
   an index out of range, a NULL description or a size too small for `size`
   itself; nothing is written then. */
int oahoa_describe_entry(int index, oahoa_entry_description *description);

/* Runs entry point `index` with its parameters in call order (argv holds its
   parameter count of pointers), exactly as its exported function would.
   An index out of range or a NULL argv answers -1 without touching anything. */
int32_t oahoa_call_entry(int index, void **argv);

/* Releases one entry point named by a COBOL field, as oahoa_release_entry:
   the name is at most 8 characters, ended early by a space or a NUL, so a
   PIC X(8) field works (CALL "oahoa_release_cobol" USING BY REFERENCE NAME).
   Returns 0, or -1 if the field names no entry point. A COBOL CANCEL of an
   entry point's name does the same once the library has been called. */
int oahoa_release_cobol(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* OAHOA_OAHOA_H */
