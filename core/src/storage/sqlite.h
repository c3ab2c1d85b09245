// Thin RAII layer over the SQLite C API, with failures as values.
// Not thread-safe by itself: the store's lock serialises all use of a connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvelle::storage::sql {

// How long a statement waits for another connection's lock, unless told otherwise.
inline constexpr int kBusyTimeoutMs = 5000;

// What a connection checks before each commit (see Db::check_commits). Its address stays the
// same for the connection's life, so statements keep a pointer to it.
struct CommitGuard {
  // A text refuses the commit; none lets it through.
  std::function<std::optional<std::string>()> check;
  std::string refusal;  // the last refusal's text
};

class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* s, const CommitGuard* guard = nullptr) : s_(s), guard_(guard) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_), guard_(o.guard_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binding (1-based index, as in SQL "?1"). Texts and blobs are copied by SQLite.
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, std::string_view text);
  Stmt& bind(int i, const std::optional<std::string>& text);
  Stmt& bind_blob(int i, std::span<const uint8_t> blob);

  // Runs to the next row: true when a row is there, false when done, or the database's error.
  Result<bool> step();
  // Runs a statement that returns no rows.
  Status exec();
  // Clears the bindings and rewinds, ready for reuse.
  void reset();

  // Column readers (0-based). They fail, as a row that cannot be read, when the stored value
  // has another type; NULL is accepted only by the optional readers.
  Result<int64_t> int64(int col) const;
  Result<std::optional<int64_t>> opt_int64(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::vector<uint8_t>> blob(int col) const;
  int type(int col) const { return sqlite3_column_type(s_, col); }

  sqlite3_stmt* raw() const { return s_; }

 private:
  Error column_type_error(int col, const char* want) const;
  sqlite3_stmt* s_ = nullptr;
  const CommitGuard* guard_ = nullptr;
};

// Reads the columns of the current row; the first column that cannot be read is remembered
// and later reads return empty values, so a whole row is read and checked once.
class Row {
 public:
  explicit Row(const Stmt& s) : s_(s) {}
  int64_t int64(int col) { return take(s_.int64(col)); }
  std::optional<int64_t> opt_int64(int col) { return take(s_.opt_int64(col)); }
  std::string text(int col) { return take(s_.text(col)); }
  std::optional<std::string> opt_text(int col) { return take(s_.opt_text(col)); }
  std::vector<uint8_t> blob(int col) { return take(s_.blob(col)); }
  // The first failure, if any.
  const std::optional<Error>& error() const { return err_; }

 private:
  template <class T>
  T take(Result<T> r) {
    if (err_) return T{};
    if (!r) {
      err_ = std::move(r).error();
      return T{};
    }
    return std::move(*r);
  }
  const Stmt& s_;
  std::optional<Error> err_;
};

// Steps through every row of `s`, calling `read(Row&) -> T` for each; any failure fails all.
template <class T, class F>
Result<std::vector<T>> collect(Stmt& s, F&& read) {
  std::vector<T> out;
  for (;;) {
    auto more = s.step();
    if (!more) return std::move(more).error();
    if (!*more) return out;
    Row row(s);
    T item = read(row);
    if (row.error()) return *row.error();
    out.push_back(std::move(item));
  }
}

// A cached statement on loan: rewound and unbound when the loan ends, so no statement keeps
// a read transaction open between operations.
class Lease {
 public:
  explicit Lease(Stmt* s) : s_(s) {}
  Lease(Lease&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease() {
    if (s_) s_->reset();
  }
  Stmt* operator->() const { return s_; }
  Stmt& operator*() const { return *s_; }

 private:
  Stmt* s_;
};

class Db {
 public:
  // Opens `path` read-write, creating it, with URI names and without SQLite's own mutex.
  static Result<Db> open(const std::string& path);

  Db() = default;
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  Result<Stmt> prepare(std::string_view sql) const;
  // A prepared statement kept for the connection's life, reset and ready to bind.
  Result<Lease> cached(const char* sql);
  // Runs a batch of statements; the first failing one ends it.
  Status exec_batch(const char* sql) const;

  // Runs `check` before every commit of this connection; a text it returns rolls the
  // transaction back and is the failing statement's error message.
  void check_commits(std::function<std::optional<std::string>()> check);
  // How long a statement waits for another connection's lock.
  void set_busy_timeout(int ms) const { sqlite3_busy_timeout(db_, ms); }

  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  int64_t changes() const { return sqlite3_changes64(db_); }
  std::string errmsg() const { return sqlite3_errmsg(db_); }
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db), guard_(std::make_unique<CommitGuard>()) {}
  // The error of a failed call that returned `rc`: a refused commit's own text, else SQLite's.
  std::string error_text(int rc) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<CommitGuard> guard_;
  std::map<std::string, Stmt, std::less<>> cache_;
};

}  // namespace orvelle::storage::sql
