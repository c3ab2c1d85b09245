// Helpers for store tests: raw SQLite access to build and inspect database files.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvelle::test {

// Runs a batch of SQL on the file (creating it); fails the test on error.
void run_sql(const std::filesystem::path& db, const std::string& sql);
// The first column of every row of `query`, as text ("NULL" for NULL).
std::vector<std::string> query_column(const std::filesystem::path& db, const std::string& query);
int user_version(const std::filesystem::path& db);
// Column names of a table.
std::vector<std::string> columns(const std::filesystem::path& db, const std::string& table);
std::string blob_of(const std::vector<float>& v);  // SQL blob literal X'..' of the floats

}  // namespace orvelle::test
