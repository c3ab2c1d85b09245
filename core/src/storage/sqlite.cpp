/*
 * Wraps an SQLite connection and its statements so that failures come back as Result or Status
 * values. Db opens the connection and compiles statements, either fresh or from a cache keyed by
 * SQL text; Stmt then binds, steps and reads columns with strict type checks. A CommitGuard owned
 * by Db is shared with its statements and the commit hook: the hook stores why a commit was
 * refused, and the failing call reports that reason. Statements must be finalized before their
 * connection closes, which fixes the order in Db's destructor and move assignment.
 */
#include "storage/sqlite.h"

namespace orvelle::storage::sql {
namespace {

// A commit that the connection's guard refused reads as its text.
std::string failure_text(sqlite3* db, int rc, const CommitGuard* guard) {
  if (rc == SQLITE_CONSTRAINT_COMMITHOOK && guard && !guard->refusal.empty()) return guard->refusal;
  return sqlite3_errmsg(db);
}

// Called by SQLite in the middle of a commit. A result other than 0 turns the commit into a
// rollback, and the reason is kept in the guard because the hook can pass back only a number. With
// no check set, each commit goes through.
int on_commit(void* p) {
  auto* guard = static_cast<CommitGuard*>(p);
  std::optional<std::string> why = guard->check ? guard->check() : std::nullopt;
  if (!why) return 0;
  guard->refusal = std::move(*why);
  return 1;  // rolled back
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held so far is released first; finalizing null does nothing, so a moved-from
    // target is fine.
    sqlite3_finalize(s_);
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Stmt& Stmt::bind(int i, int64_t v) {
  sqlite3_bind_int64(s_, i, v);
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement runs.
  sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind(int i, const std::optional<std::string>& text) {
  if (text) return bind(i, std::string_view(*text));
  sqlite3_bind_null(s_, i);
  return *this;
}

Stmt& Stmt::bind_blob(int i, std::span<const uint8_t> blob) {
  // A zero-length blob must still be a blob, not NULL.
  static const uint8_t kEmpty = 0;
  sqlite3_bind_blob64(s_, i, blob.empty() ? &kEmpty : blob.data(), blob.size(), SQLITE_TRANSIENT);
  return *this;
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Stmt::step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error(failure_text(sqlite3_db_handle(s_), rc, guard_));
}

// Rows are stepped over and dropped, so a statement that returns some still runs to its end.
Status Stmt::exec() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).error();
    if (!*r) return {};
  }
}

// sqlite3_reset alone keeps the bound values; clearing them stops a later use from inheriting old
// parameters.
void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Error Stmt::column_type_error(int col, const char* want) const {
  return Error(std::string("invalid column type ") + type_name(type(col)) + " at index: " + std::to_string(col) +
               ", name: " + (sqlite3_column_name(s_, col) ? sqlite3_column_name(s_, col) : "?") + " (expected " +
               want + ")");
}

Result<int64_t> Stmt::int64(int col) const {
  // The type is checked first because SQLite would otherwise convert quietly, for example reading
  // the text "abc" as 0.
  if (type(col) != SQLITE_INTEGER) return column_type_error(col, "Integer");
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

Result<std::optional<int64_t>> Stmt::opt_int64(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<int64_t>();
  auto v = int64(col);
  if (!v) return std::move(v).error();
  return std::optional<int64_t>(*v);
}

Result<std::string> Stmt::text(int col) const {
  if (type(col) != SQLITE_TEXT) return column_type_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // The length comes from the byte count, so text with a NUL inside is kept whole. The count is
  // taken after the text pointer, once any conversion to UTF-8 is done.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<std::string>();
  auto v = text(col);
  if (!v) return std::move(v).error();
  return std::optional<std::string>(std::move(*v));
}

Result<std::vector<uint8_t>> Stmt::blob(int col) const {
  if (type(col) != SQLITE_BLOB) return column_type_error(col, "Blob");
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, col));
  const auto n = static_cast<size_t>(sqlite3_column_bytes(s_, col));
  // An empty blob gives a null pointer and n = 0, which makes an empty vector.
  return std::vector<uint8_t>(p, p + n);
}

Result<Db> Db::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return Error("open sqlite " + path);
  }
  // Without extended codes a refused commit would arrive as plain SQLITE_CONSTRAINT, and
  // failure_text would not recognise it.
  sqlite3_extended_result_codes(db, 1);
  // Another process holding the write lock for a moment (a second instance, a viewer) makes a
  // statement wait instead of failing at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Db(db);
}

Db::Db(Db&& o) noexcept : db_(o.db_), guard_(std::move(o.guard_)), cache_(std::move(o.cache_)) { o.db_ = nullptr; }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // sqlite3_close refuses while statements are alive, so the cache goes first. The old guard is
    // replaced only after the close, since the old statements and hook point to it.
    cache_.clear();
    sqlite3_close(db_);
    db_ = o.db_;
    guard_ = std::move(o.guard_);
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  cache_.clear();  // statements first
  sqlite3_close(db_);
}

Result<Stmt> Db::prepare(std::string_view sql) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    return Error(errmsg());
  }
  return Stmt(s, guard_.get());
}

// The same SQL text gives the same compiled statement, so two leases on one text share its
// bindings and its position. The lease points into cache_, which keeps ownership.
Result<Lease> Db::cached(const char* sql) {
  auto it = cache_.find(std::string_view(sql));
  if (it != cache_.end()) return Lease(&it->second);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    return Error(errmsg());
  }
  auto [pos, _] = cache_.emplace(sql, Stmt(s, guard_.get()));
  return Lease(&pos->second);
}

Status Db::exec_batch(const char* sql) const {
  char* msg = nullptr;
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg); rc != SQLITE_OK) {
    // For a refused commit the guard's reason replaces SQLite's general message. Otherwise msg is
    // used when set; it is copied before being freed.
    std::string text = rc == SQLITE_CONSTRAINT_COMMITHOOK ? error_text(rc) : msg ? msg : errmsg();
    sqlite3_free(msg);
    return Error(text);
  }
  return {};
}

std::string Db::error_text(int rc) const { return failure_text(db_, rc, guard_.get()); }

// An empty function removes the hook. Statements hold a pointer to the guard itself, so those
// prepared earlier report the new check's refusals too.
void Db::check_commits(std::function<std::optional<std::string>()> check) {
  guard_->check = std::move(check);
  sqlite3_commit_hook(db_, guard_->check ? &on_commit : nullptr, guard_.get());
}

}  // namespace orvelle::storage::sql
