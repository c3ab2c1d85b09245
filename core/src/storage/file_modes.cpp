/*
 * Takes the group's and others' permissions off the data folder and the database files. Both
 * public functions go through one helper, which changes an entry only if this user owns it and it
 * is of the expected kind. The helper stays silent about failures.
 */
#include "storage/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace orvelle::storage {
namespace {

namespace fs = std::filesystem;

// Clears the group and other bits of an entry of the wanted kind that this user owns.
void tighten(const fs::path& path, bool want_dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) == 0) return;
  (void)::chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace

bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  tighten(dir, true);
  return fs::is_directory(dir, ec);
}

void make_database_private(const std::string& db_path) {
  if (db_path.empty() || db_path.rfind("file:", 0) == 0) return;
  const fs::path db = db_path;
  // O_EXCL limits this to a missing file. An existing one is left to the loop below, where the
  // empty suffix stands for the database itself.
  const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) tighten(db_path + suffix, false);
}

}  // namespace orvelle::storage
