// Transcripts are as private as credentials: the data folder is kept 0700 and the database
// files 0600. Entries that belong to another user are left as they are.
#pragma once

#include <filesystem>
#include <string>

namespace orvelle::storage {

// Creates `dir` with its missing parents (the parents as the process's mask gives) and takes
// the group's and others' rights off `dir` itself. False when the folder is not there after.
bool ensure_private_dir(const std::filesystem::path& dir);

// Before the database at `db_path` is opened: creates a missing database file with mode 0600
// (SQLite gives its "-wal" and "-shm" files the database's mode) and takes the group's and
// others' rights off the existing database, "-wal" and "-shm" files. Failures are ignored; the
// opening reports what follows from them. URI names ("file:...") are left alone.
void make_database_private(const std::string& db_path);

}  // namespace orvelle::storage
