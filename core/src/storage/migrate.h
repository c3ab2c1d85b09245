// Steps of bringing an opened database to the current schema, beside the table batch.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "storage/sqlite.h"

namespace orvelle::storage {

// Before a migration drops `table`: when the table exists, copies the database beside its file
// (see backup_database) and logs where. A failed copy fails, so nothing is dropped without one.
Status backup_before_drop(sql::Db& db, int64_t version, const char* table);

// Creates the search index tables and triggers; unless `current` (the file was already at this
// schema version), indexes every line again, since an older program may have changed lines
// without the index; when current, indexes a long tail that other programs added. An index that cannot be built is left
// empty, which the search treats as nothing indexed yet; only when even that fails does the opening fail.
Status prepare_search_index(sql::Db& db, bool current);

}  // namespace orvelle::storage
