/*
 * Copies a live SQLite database into a versioned file beside it through SQLite's online backup
 * interface. The pages go into a temporary part file named with the process id, which takes the
 * final name by a rename once the copy has finished and is closed. A failure after the part file
 * exists removes it, so the target name never shows a half-written copy.
 */
#include "storage/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace orvelle::storage {

Result<std::optional<std::string>> backup_database(sql::Db& db, int64_t version) {
  const char* file = sqlite3_db_filename(db.raw(), "main");
  if (file == nullptr || *file == '\0') return std::optional<std::string>{};
  const std::string target = std::string(file) + ".bak-v" + std::to_string(version);
  const std::string part = target + ".part-" + std::to_string(::getpid());

  // The file exists with its mode before SQLite opens it; SQLite gives its journal the same.
  std::remove(part.c_str());
  const int fd = ::open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return Error("create " + part);
  ::close(fd);

  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(part.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", db.raw(), "main");
    if (b == nullptr) {
      rc = sqlite3_errcode(dst);
    } else {
      // A step of -1 copies all remaining pages in one call. Its success code is SQLITE_DONE, not
      // SQLITE_OK, hence the mapping below.
      rc = sqlite3_backup_step(b, -1);
      const int finished = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? finished : rc;
    }
  }
  // The text belongs to the connection, so it is copied before the close.
  const std::string message = rc == SQLITE_OK ? "" : dst ? sqlite3_errmsg(dst) : "out of memory";
  sqlite3_close(dst);
  if (rc != SQLITE_OK) {
    std::remove(part.c_str());
    return Error("back up " + std::string(file) + ": " + message);
  }
  ::chmod(part.c_str(), 0600);
  if (std::rename(part.c_str(), target.c_str()) != 0) {
    std::remove(part.c_str());
    return Error("rename " + part);
  }
  return std::optional<std::string>(target);
}

}  // namespace orvelle::storage
