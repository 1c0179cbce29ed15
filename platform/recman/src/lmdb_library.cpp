// The LMDB library, loaded when a file of the LMDB engine is first opened, so
// that jobs on the other engines' roots never map it nor bind its symbols.
#if OAHOA_WITH_LMDB

#include <lmdb.h>

#include "loaded_library.h"

namespace {

constexpr oahoa::recman::detail::LibraryToLoad kLmdb{"liblmdb.so.0", "LMDB", 0};

char kNotLoaded[] = "the LMDB library (liblmdb.so.0) could not be loaded";

}  // namespace

// Each function the engine calls, forwarded to the library. Every object the
// engine holds comes from mdb_env_create, which fails without the library;
// the other answers without it are only reached with no such object.
#define OAHOA_MDB(...) OAHOA_FORWARD(kLmdb, __VA_ARGS__)

OAHOA_MDB(int, mdb_env_create, (MDB_env * *env), (env), MDB_PANIC)
OAHOA_MDB(int, mdb_env_open, (MDB_env * env, const char* path, unsigned int flags, mdb_mode_t mode),
          (env, path, flags, mode), MDB_PANIC)
OAHOA_MDB(void, mdb_env_close, (MDB_env * env), (env), void())
OAHOA_MDB(int, mdb_env_set_flags, (MDB_env * env, unsigned int flags, int onoff), (env, flags, onoff), MDB_PANIC)
OAHOA_MDB(int, mdb_env_set_mapsize, (MDB_env * env, size_t size), (env, size), MDB_PANIC)
OAHOA_MDB(int, mdb_env_set_maxdbs, (MDB_env * env, MDB_dbi dbs), (env, dbs), MDB_PANIC)
OAHOA_MDB(int, mdb_env_set_maxreaders, (MDB_env * env, unsigned int readers), (env, readers), MDB_PANIC)
OAHOA_MDB(int, mdb_env_get_fd, (MDB_env * env, mdb_filehandle_t* fd), (env, fd), MDB_PANIC)
OAHOA_MDB(int, mdb_env_info, (MDB_env * env, MDB_envinfo* info), (env, info), MDB_PANIC)
OAHOA_MDB(int, mdb_env_stat, (MDB_env * env, MDB_stat* stat), (env, stat), MDB_PANIC)
OAHOA_MDB(int, mdb_env_sync, (MDB_env * env, int force), (env, force), MDB_PANIC)
OAHOA_MDB(int, mdb_reader_check, (MDB_env * env, int* dead), (env, dead), MDB_PANIC)
OAHOA_MDB(int, mdb_txn_begin, (MDB_env * env, MDB_txn* parent, unsigned int flags, MDB_txn** txn),
          (env, parent, flags, txn), MDB_PANIC)
OAHOA_MDB(int, mdb_txn_commit, (MDB_txn * txn), (txn), MDB_PANIC)
OAHOA_MDB(void, mdb_txn_abort, (MDB_txn * txn), (txn), void())
OAHOA_MDB(void, mdb_txn_reset, (MDB_txn * txn), (txn), void())
OAHOA_MDB(int, mdb_txn_renew, (MDB_txn * txn), (txn), MDB_PANIC)
OAHOA_MDB(size_t, mdb_txn_id, (MDB_txn * txn), (txn), 0)
OAHOA_MDB(int, mdb_dbi_open, (MDB_txn * txn, const char* name, unsigned int flags, MDB_dbi* dbi),
          (txn, name, flags, dbi), MDB_PANIC)
OAHOA_MDB(int, mdb_set_compare, (MDB_txn * txn, MDB_dbi dbi, MDB_cmp_func* cmp), (txn, dbi, cmp), MDB_PANIC)
OAHOA_MDB(int, mdb_stat, (MDB_txn * txn, MDB_dbi dbi, MDB_stat* stat), (txn, dbi, stat), MDB_PANIC)
OAHOA_MDB(int, mdb_get, (MDB_txn * txn, MDB_dbi dbi, MDB_val* key, MDB_val* data), (txn, dbi, key, data),
          MDB_PANIC)
OAHOA_MDB(int, mdb_put, (MDB_txn * txn, MDB_dbi dbi, MDB_val* key, MDB_val* data, unsigned int flags),
          (txn, dbi, key, data, flags), MDB_PANIC)
OAHOA_MDB(int, mdb_del, (MDB_txn * txn, MDB_dbi dbi, MDB_val* key, MDB_val* data), (txn, dbi, key, data),
          MDB_PANIC)
OAHOA_MDB(int, mdb_cursor_open, (MDB_txn * txn, MDB_dbi dbi, MDB_cursor** cursor), (txn, dbi, cursor), MDB_PANIC)
OAHOA_MDB(void, mdb_cursor_close, (MDB_cursor * cursor), (cursor), void())
OAHOA_MDB(int, mdb_cursor_renew, (MDB_txn * txn, MDB_cursor* cursor), (txn, cursor), MDB_PANIC)
OAHOA_MDB(int, mdb_cursor_get, (MDB_cursor * cursor, MDB_val* key, MDB_val* data, MDB_cursor_op op),
          (cursor, key, data, op), MDB_PANIC)
OAHOA_MDB(char*, mdb_strerror, (int err), (err), kNotLoaded)

#endif  // OAHOA_WITH_LMDB
