// The store over one data file kept on a PostgreSQL server: a table of its
// own, one indexed column per key, and the locks its handles take there.
#pragma once

#ifdef OAHOA_WITH_POSTGRESQL

#include <cstdint>
#include <memory>
#include <string>

#include "handle_locks.h"
#include "pg_connection.h"
#include "store.h"

namespace oahoa::recman::detail::pg {

// The table of the file of `generation`, quoted, in the connection's schema.
std::string tableOf(const Connection& c, int64_t generation);
// The SQL text that makes the table (and its row-id sequence) of a new file.
std::string tableSql(const Connection& c, int64_t generation, const Layout& layout);

std::unique_ptr<Store> makeStore(Connection* c, int64_t generation, const std::string& path, const Layout& layout);
std::unique_ptr<EngineLocks> makeLocks(Connection* c, int64_t generation);

}  // namespace oahoa::recman::detail::pg

#endif
