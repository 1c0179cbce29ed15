// The SQLite library, loaded when a file of the SQLite engine is first opened
// or made, so that jobs on the other engines' roots never map it nor bind its
// symbols. The process keeps one copy of it: one already loaded is the one used.
#include <sqlite3.h>

#include <cstdarg>

#include "loaded_library.h"

namespace {

// The library binds all of its symbols as it loads, most of them its own
// functions calling each other; looked up in the library first, each is found
// at once instead of after every library the process loaded before it. The
// sanitizers' run-times refuse a library loaded so: it is then looked up in order.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OAHOA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OAHOA_SANITIZED 1
#endif
#endif
#ifdef OAHOA_SANITIZED
constexpr int kOwnSymbolsFirst = 0;
#else
constexpr int kOwnSymbolsFirst = RTLD_DEEPBIND;
#endif

constexpr oahoa::recman::detail::LibraryToLoad kSqlite{"libsqlite3.so.0", "SQLite", kOwnSymbolsFirst};

const char kNotLoaded[] = "the SQLite library (libsqlite3.so.0) could not be loaded";

}  // namespace

// Each function the engine calls, forwarded to the library. Every connection
// comes from sqlite3_open_v2, which fails without the library; the other
// answers without it are only reached with no connection or statement.
#define OAHOA_SQLITE(...) OAHOA_FORWARD(kSqlite, __VA_ARGS__)

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  static const auto f = oahoa::recman::detail::librarySymbol<kSqlite, decltype(&sqlite3_open_v2)>("sqlite3_open_v2");
  if (!f) {
    *db = nullptr;
    return SQLITE_CANTOPEN;
  }
  return f(filename, db, flags, vfs);
}

OAHOA_SQLITE(int, sqlite3_close_v2, (sqlite3 * db), (db), SQLITE_OK)
OAHOA_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_extended_result_codes, (sqlite3 * db, int onoff), (db, onoff), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_file_control, (sqlite3 * db, const char* name, int op, void* arg), (db, name, op, arg),
             SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_db_readonly, (sqlite3 * db, const char* name), (db, name), -1)
OAHOA_SQLITE(int, sqlite3_get_autocommit, (sqlite3 * db), (db), 1)
OAHOA_SQLITE(int, sqlite3_txn_state, (sqlite3 * db, const char* schema), (db, schema), SQLITE_TXN_NONE)
OAHOA_SQLITE(int, sqlite3_changes, (sqlite3 * db), (db), 0)
OAHOA_SQLITE(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db), 0)
OAHOA_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db), kNotLoaded)
OAHOA_SQLITE(int, sqlite3_exec,
             (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** error),
             (db, sql, callback, arg, error), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_wal_checkpoint_v2, (sqlite3 * db, const char* name, int mode, int* log, int* folded),
             (db, name, mode, log, folded), SQLITE_MISUSE)
OAHOA_SQLITE(void*, sqlite3_wal_hook, (sqlite3 * db, int (*hook)(void*, sqlite3*, const char*, int), void* arg),
             (db, hook, arg), nullptr)
OAHOA_SQLITE(int, sqlite3_prepare_v2,
             (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail),
             (db, sql, bytes, statement, tail), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_prepare_v3,
             (sqlite3 * db, const char* sql, int bytes, unsigned int flags, sqlite3_stmt** statement,
              const char** tail),
             (db, sql, bytes, flags, statement, tail), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_step, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_reset, (sqlite3_stmt * s), (s), SQLITE_OK)
OAHOA_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * s), (s), SQLITE_OK)
OAHOA_SQLITE(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s), SQLITE_OK)
OAHOA_SQLITE(int, sqlite3_bind_blob, (sqlite3_stmt * s, int i, const void* data, int bytes, void (*destroy)(void*)),
             (s, i, data, bytes, destroy), SQLITE_MISUSE)
OAHOA_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 value), (s, i, value), SQLITE_MISUSE)
OAHOA_SQLITE(const void*, sqlite3_column_blob, (sqlite3_stmt * s, int i), (s, i), nullptr)
OAHOA_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i), 0)
OAHOA_SQLITE(int, sqlite3_column_int, (sqlite3_stmt * s, int i), (s, i), 0)
OAHOA_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i), 0)
OAHOA_SQLITE(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i), nullptr)
OAHOA_SQLITE(sqlite3_value*, sqlite3_column_value, (sqlite3_stmt * s, int i), (s, i), nullptr)
OAHOA_SQLITE(sqlite3_vfs*, sqlite3_vfs_find, (const char* name), (name), nullptr)
OAHOA_SQLITE(int, sqlite3_vfs_register, (sqlite3_vfs * vfs, int makeDefault), (vfs, makeDefault), SQLITE_MISUSE)
OAHOA_SQLITE(const char*, sqlite3_filename_database, (sqlite3_filename name), (name), nullptr)
OAHOA_SQLITE(const void*, sqlite3_value_blob, (sqlite3_value * v), (v), nullptr)
OAHOA_SQLITE(int, sqlite3_value_bytes, (sqlite3_value * v), (v), 0)
OAHOA_SQLITE(sqlite3_int64, sqlite3_value_int64, (sqlite3_value * v), (v), 0)

// The connection settings this library changes all take an int and an int*
// (the value, and where the setting's new state goes).
extern "C" int sqlite3_db_config(sqlite3* db, int op, ...) {
  static const auto f = oahoa::recman::detail::librarySymbol<kSqlite, int (*)(sqlite3*, int, ...)>("sqlite3_db_config");
  if (!f) return SQLITE_MISUSE;
  va_list args;
  va_start(args, op);
  const int value = va_arg(args, int);
  int* state = va_arg(args, int*);
  va_end(args);
  return f(db, op, value, state);
}
