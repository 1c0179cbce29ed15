// Prepared statements of a connection, kept for its lifetime, and the guard
// that resets one when a call leaves it.
#pragma once

#include <sqlite3.h>

#include <string>
#include <type_traits>

namespace oahoa::recman::detail {

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s_); }
  // `sql` gives the text (a string or a callable building it); it is only
  // looked at when the statement is not prepared yet.
  template <class Sql>
  int prepare(sqlite3* db, Sql&& sql) {
    if (s_) return SQLITE_OK;
    std::string text;
    if constexpr (std::is_invocable_v<Sql>) text = sql();
    else text = sql;
    return sqlite3_prepare_v3(db, text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  }
  sqlite3_stmt* get() const { return s_; }
 private:
  sqlite3_stmt* s_ = nullptr;
};

// Resets a statement when a call leaves it.
struct Use {
  explicit Use(sqlite3_stmt* s) : s(s) {}
  ~Use() { sqlite3_reset(s); sqlite3_clear_bindings(s); }
  sqlite3_stmt* s;
};

inline int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace oahoa::recman::detail
