// Copies of the database taken before a migration that drops stored data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "storage/sqlite.h"

namespace orvelle::storage {

// Copies the open database `db` (WAL content included) to "<file>.bak-v<version>" beside its
// file, mode 0600, replacing an earlier copy of that version; the copy appears whole or not at
// all. Its path, or none for a database without a file.
Result<std::optional<std::string>> backup_database(sql::Db& db, int64_t version);

}  // namespace orvelle::storage
