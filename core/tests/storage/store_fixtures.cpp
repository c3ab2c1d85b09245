/*
 * Opens a short-lived SQLite connection of its own for each call, so tests can prepare or inspect
 * a database file without going through the store. Rows come back as text, and SQL errors in
 * run_sql and query_column are reported as test failures without ending the test.
 */
#include "store_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace orvelle::test {
namespace {

// Closes the connection on every way out of a helper, including the early return in query_column.
struct Conn {
  sqlite3* db = nullptr;
  explicit Conn(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db); }
  ~Conn() { sqlite3_close(db); }
};

}  // namespace

void run_sql(const std::filesystem::path& db, const std::string& sql) {
  Conn c(db);
  char* err = nullptr;
  if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "sql failed: " << (err ? err : "?") << "\n" << sql;
    sqlite3_free(err);
  }
}

std::vector<std::string> query_column(const std::filesystem::path& db, const std::string& query) {
  Conn c(db);
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(c.db) << "\n" << query;
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = sqlite3_column_text(st, 0);
    // A NULL value and the text "NULL" look the same to the caller.
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(st);
  return out;
}

int user_version(const std::filesystem::path& db) {
  auto v = query_column(db, "PRAGMA user_version");
  return v.empty() ? -1 : std::stoi(v[0]);
}

std::vector<std::string> columns(const std::filesystem::path& db, const std::string& table) {
  Conn c(db);
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  return out;
}

// Writes the raw bytes of each float as eight hex digits: on a little-endian host {1.0f} becomes
// X'0000803F'.
std::string blob_of(const std::vector<float>& v) {
  std::string hex = "X'";
  for (float f : v) {
    unsigned char b[4];
    std::memcpy(b, &f, 4);  // little-endian host
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    hex += buf;
  }
  return hex + "'";
}

}  // namespace orvelle::test
