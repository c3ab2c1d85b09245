/*
 * Copies the database before a table is dropped and brings the search index in line with the
 * transcript lines. The index schema is applied first, because both paths after it write to its
 * tables. A failed catch-up is tolerated, while a failed rebuild falls back to an emptied index.
 */
#include "storage/migrate.h"

#include "common/diag.h"
#include "storage/backup.h"
#include "storage/search_index.h"
#include "storage/transaction.h"

namespace orvelle::storage {
namespace {

Result<bool> table_exists(sql::Db& db, const char* table) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return std::move(st).error();
  st->bind(1, std::string_view(table));
  return st->step();
}

}  // namespace

Status backup_before_drop(sql::Db& db, int64_t version, const char* table) {
  auto exists = table_exists(db, table);
  if (!exists) return std::move(exists).error();
  // A table that is absent, as in a new database, has nothing to lose, so no copy is made.
  if (!*exists) return {};
  auto copy = backup_database(db, version);
  if (!copy) return copy.error().context("backup before migration");
  if (*copy) diag("[storage] backed up the version " + std::to_string(version) + " database to " + **copy);
  return {};
}

Status prepare_search_index(sql::Db& db, bool current) {
  if (auto s = db.exec_batch(search_index::kSchema); !s) return s;
  if (current) {
    // Only slower without it: a batch that cannot be written leaves the lines in the tail.
    sql::Transaction txn(db);
    if (txn.begin() && search_index::catch_up(db)) (void)txn.commit();
    return {};
  }
  {
    // The inner scope ends the transaction object before the fallback below runs.
    sql::Transaction txn(db);
    if (auto s = txn.begin(); s && search_index::rebuild(db) && txn.commit()) return {};
  }
  return search_index::clear(db);
}

}  // namespace orvelle::storage
