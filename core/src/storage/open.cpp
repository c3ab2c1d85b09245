// Where the database lives, how it is opened and brought to the current schema.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "common/diag.h"
#include "common/env.h"
#include "common/utf8.h"
#include "storage/backup.h"
#include "storage/file_modes.h"
#include "storage/migrate.h"
#include "storage/storage.h"

namespace orvelle::storage {
namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 6;

// How long writing the log back waits for another program's lock on the file.
constexpr int kWriteBackWaitMs = 500;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS audio_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source TEXT NOT NULL,
  data BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE TABLE IF NOT EXISTS transcript (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL,
  sentence_index INTEGER NOT NULL,
  time_ms INTEGER NOT NULL DEFAULT 0,
  original TEXT NOT NULL DEFAULT '',
  translation TEXT NOT NULL DEFAULT '',
  speaker_id TEXT,
  speaker_name TEXT,
  local_label TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE(session_id, source, sentence_index)
);
CREATE TABLE IF NOT EXISTS voiceprint (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  dim INTEGER NOT NULL,
  embedding BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  groups TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  start_ms INTEGER NOT NULL DEFAULT 0,
  end_ms INTEGER,
  summary TEXT NOT NULL DEFAULT '',
  summarized_upto INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_segments_session ON segments(session_id, seq);
)sql";

// The store, once opened. Written once under g_open_mu, read lock-free afterwards.
std::atomic<Storage*> g_slot{nullptr};
// Serialises first openings so that only one connection is ever opened and prepared.
std::mutex g_open_mu;

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Copies `from` to `to` through a temporary file beside `to`, renamed into place only when the
// copy is complete, so a failed copy never leaves a partial file at `to`.
bool copy_whole(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  tmp += ".part-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec) || ec) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Copies a working-directory database into the data folder when the folder has none.
// The companions go first: the main file appears last, and only complete.
void copy_legacy_database(const fs::path& db_path) {
  if (entry_exists(db_path) || !entry_exists("orvelle.db")) return;
  fs::path staged = db_path;
  staged += ".part-main-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(staged, ec);
  const bool main_ok = fs::copy_file("orvelle.db", staged, fs::copy_options::overwrite_existing, ec) && !ec;
  if (main_ok) {
    for (const char* suffix : {"-wal", "-shm"}) {
      const fs::path legacy = std::string("orvelle.db") + suffix;
      if (!entry_exists(legacy)) continue;
      fs::path target = db_path;
      target += suffix;
      copy_whole(legacy, target);
    }
    fs::rename(staged, db_path, ec);
  }
  if (!main_ok || ec) fs::remove(staged, ec);
  diag("[storage] migrated legacy db from CWD to " + utf8_lossy(db_path.string()));
}

std::string resolve_db_path() {
  // A value that is not valid UTF-8 is ignored, like an empty one.
  if (auto v = env_var("ORVELLE_DB"); v && !v->empty() && utf8_lossy(*v) == *v) return *v;
  auto dir = app_data_dir();
  if (!dir) return "orvelle.db";
  if (!ensure_private_dir(*dir)) return "orvelle.db";
  const fs::path db_path = *dir / "orvelle.db";
  copy_legacy_database(db_path);
  return utf8_lossy(db_path.string());
}

// Column names of a table, or the error when the statement cannot be prepared.
Result<std::vector<std::string>> column_names(sql::Db& db, const char* table) {
  auto st = db.prepare(std::string("PRAGMA table_info(") + table + ")");
  if (!st) return std::move(st).error();
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (auto name = st->text(1)) names.push_back(std::move(*name));
  }
  return names;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

Result<int64_t> read_pragma(sql::Db& db, const char* pragma) {
  auto st = db.prepare(std::string("PRAGMA ") + pragma);
  if (!st) return std::move(st).error();
  auto row = st->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(pragma) + " returned no row");
  return st->int64(0);
}

// The store in the slot writes its log back when the program ends (exit or quick_exit).
void write_back_at_exit() {
  if (Storage* s = current()) {
    if (auto done = s->write_back_log(); !done)
      diag("[storage] the log was not written back: " + done.error().message());
  }
}

}  // namespace

std::optional<fs::path> app_data_dir() {
  fs::path base;
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    auto home = env_var("HOME");
    if (!home) return std::nullopt;
    base = fs::path(*home) / ".local" / "share";
  }
  const fs::path dir = base / "Parlivo";
  if (!entry_exists(dir)) {
    const fs::path legacy = dir.parent_path() / "Orvelle";
    if (entry_exists(legacy)) {
      std::error_code ec;
      fs::rename(legacy, dir, ec);  // a failed move is ignored
    }
  }
  return dir;
}

Result<std::unique_ptr<Storage>> Storage::open(const std::string& path, Options options) {
  auto opened = sql::Db::open(path);
  if (!opened) return std::move(opened).error();
  sql::Db db = std::move(*opened);

  (void)db.exec_batch("PRAGMA journal_mode=WAL;");
  (void)db.exec_batch("PRAGMA synchronous=NORMAL;");
  // The log is written back into the file once it holds this many pages, and the log file is
  // then cut back to that size: it stays small through a meeting of any length.
  (void)db.exec_batch(("PRAGMA wal_autocheckpoint=" + std::to_string(options.checkpoint_pages) + ";").c_str());
  if (options.checkpoint_pages > 0) {
    if (auto page = read_pragma(db, "page_size"))
      (void)db.exec_batch(
          ("PRAGMA journal_size_limit=" + std::to_string(options.checkpoint_pages * *page) + ";").c_str());
  }
  // Reads through the OS page cache without a copy per page: a search visits pages all over
  // the index, far more than SQLite's own small cache holds.
  (void)db.exec_batch("PRAGMA mmap_size=1073741824;");
  // A version that cannot be read fails the opening: guessing could drop stored lines.
  auto version = read_pragma(db, "user_version");
  if (!version) return std::move(version).error();

  if (*version <= 1) {
    if (auto s = backup_before_drop(db, *version, "transcript"); !s) return std::move(s).error();
    (void)db.exec_batch("DROP TABLE IF EXISTS transcript;");
  }
  if (auto s = db.exec_batch(kSchema); !s) return std::move(s).error();

  if (*version == 2) {
    for (const char* col : {"speaker_id", "speaker_name", "local_label"}) {
      auto cols = column_names(db, "transcript");
      if (!cols) return std::move(cols).error();
      if (!contains(*cols, col)) {
        (void)db.exec_batch((std::string("ALTER TABLE transcript ADD COLUMN ") + col + " TEXT").c_str());
      }
    }
  }
  auto vcols = column_names(db, "voiceprint");
  if (!vcols) return std::move(vcols).error();
  if (!contains(*vcols, "groups")) {
    (void)db.exec_batch("ALTER TABLE voiceprint ADD COLUMN groups TEXT NOT NULL DEFAULT ''");
  }
  if (auto s = prepare_search_index(db, *version == kSchemaVersion); !s) return std::move(s).error();
  (void)db.exec_batch(("PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";").c_str());
  dedupe_voiceprints(db);

  std::unique_ptr<Storage> store(new Storage(std::move(db), path));
  store->watch_files();
  return store;
}

void Storage::watch_files() {
  const char* file = sqlite3_db_filename(db_.raw(), "main");
  if (file == nullptr || *file == '\0') return;  // in memory
  if (sqlite3_file_control(db_.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &db_file_) != SQLITE_OK) db_file_ = nullptr;
  db_file_path_ = file;
  auto mode = db_.prepare("PRAGMA journal_mode");
  auto row = mode ? mode->step() : Result<bool>(false);
  auto name = row && *row ? mode->text(0) : Result<std::string>(std::string());
  if (name && *name == "wal") {
    wal_path_ = sqlite3_filename_wal(file);
    struct stat st {};
    if (::stat(wal_path_.c_str(), &st) == 0) wal_id_ = std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
  }
  db_.check_commits([this] { return lost_file(); });
}

std::optional<std::string> Storage::lost_file() const {
  // SQLite's own test: the file at the path is no longer the one it has open.
  int moved = 0;
  if (db_file_ && db_file_->pMethods &&
      db_file_->pMethods->xFileControl(db_file_, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
    return "the database file was removed or replaced while it was open: " + db_file_path_;
  if (wal_id_) {
    struct stat st {};
    if (::stat(wal_path_.c_str(), &st) != 0 || std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino) != *wal_id_)
      return "the database's log file was removed or replaced while it was open: " + wal_path_;
  }
  return std::nullopt;
}

Status Storage::write_back_log() {
  std::lock_guard lock(mu_);
  return write_back_log_locked();
}

Status Storage::write_back_log_locked() {
  db_.set_busy_timeout(kWriteBackWaitMs);
  const int rc = sqlite3_wal_checkpoint_v2(db_.raw(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  db_.set_busy_timeout(sql::kBusyTimeoutMs);
  if (rc != SQLITE_OK) return Error(db_.errmsg());
  return {};
}

Storage* current() { return g_slot.load(std::memory_order_acquire); }

Storage* ensure() {
  if (Storage* s = current()) return s;
  std::lock_guard lock(g_open_mu);
  if (Storage* s = current()) return s;
  const std::string path = resolve_db_path();
  make_database_private(path);
  auto opened = Storage::open(path);
  if (!opened) {
    diag("storage init failed: " + opened.error().message());
    return nullptr;
  }
  diag("[storage] db=" + path);
  Storage* store = opened->release();  // lives until the process ends
  g_slot.store(store, std::memory_order_release);
  // Also on a quick exit, which skips destructors but runs these.
  std::atexit(&write_back_at_exit);
  std::at_quick_exit(&write_back_at_exit);
  return store;
}

}  // namespace orvelle::storage
