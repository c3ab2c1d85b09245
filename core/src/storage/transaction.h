// An explicit transaction on a store connection: rolled back unless committed.
#pragma once

#include "storage/sqlite.h"

namespace orvelle::storage::sql {

// Sends BEGIN, COMMIT and ROLLBACK through the connection's statement cache, with open_ recording
// that a BEGIN succeeded and still needs its end. The Db is held by reference, so it must outlive
// this object.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) (void)run("ROLLBACK");
  }

  Status begin() {
    auto s = run("BEGIN");
    open_ = static_cast<bool>(s);
    return s;
  }
  Status commit() {
    auto s = run("COMMIT");
    // A failed COMMIT leaves open_ set, so the destructor still attempts the rollback.
    if (s) open_ = false;
    return s;
  }

 private:
  Status run(const char* sql) {
    auto st = db_.cached(sql);
    if (!st) return std::move(st).error();
    return (*st)->exec();
  }
  Db& db_;
  bool open_ = false;
};

}  // namespace orvelle::storage::sql
