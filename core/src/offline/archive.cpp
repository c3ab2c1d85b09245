/*
 * Unpacks a bzip2-compressed tar as a stream, calling libarchive through the function table that
 * archive_api() supplies. Each entry passes the checks on its count, path, links, type and
 * declared size before its file is opened, then its contents are copied in blocks of up to 64 KiB.
 * The entry and byte totals run across the whole archive. A failure returns at once; the reader
 * and the open file are released by their owners, while files already written stay.
 */
#include "offline/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.h"
#include "offline/archive_library.h"

namespace orvelle::offline {
namespace {

namespace fs = std::filesystem;

// read_free is known only at run time, so the deleter carries the function table, which must
// outlive the reader.
struct ReadDeleter {
  const ArchiveApi* api;
  void operator()(struct archive* a) const { api->read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ReadDeleter>;

// Closes a file descriptor on scope exit unless released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the message into the Error while the reader still exists; the text belongs to the reader,
// which the caller frees on return.
Error archive_error(const ArchiveApi& api, struct archive* a, const std::string& fallback) {
  const char* msg = api.error_string(a);
  return Error(msg != nullptr && *msg != '\0' ? std::string(msg) : fallback);
}

// The entry's path below the target folder, or none when it is absolute or has a ".." part.
// An empty path (the archive's own "./") stands for the folder itself.
std::optional<fs::path> relative_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  size_t start = 0;
  // The bound is inclusive so that a trailing slash ends in one empty part, which is skipped:
  // "./m//x/" gives "m/x". For "a/b", start goes 0, 2, 4 and the loop ends. A part never contains
  // a slash, so appending it cannot replace the path with an absolute one.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = slash + 1;
  }
  return out;
}

Status write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, so the loop moves on by what was taken. An
    // interrupted call wrote nothing and is repeated.
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error(std::error_code(errno, std::generic_category()).message());
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Status unpack_tar_bz2(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits) {
  auto lib = archive_api();
  if (!lib) return std::move(lib).error();
  const ArchiveApi& api = **lib;
  ArchivePtr a(api.read_new(), ReadDeleter{&api});
  if (!a) return Error("cannot create an archive reader");
  api.read_support_filter_bzip2(a.get());
  api.read_support_format_tar(a.get());
  if (api.read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return archive_error(api, a.get(), "cannot open the archive");
  }
  uint64_t entries = 0;
  uint64_t bytes = 0;
  std::error_code ec;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = api.read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry. The codes below ARCHIVE_WARN are failures and end the
    // unpack.
    if (r < ARCHIVE_WARN) return archive_error(api, a.get(), "cannot read the archive");
    // Folders count towards this limit as well as files.
    if (++entries > limits.max_entries) {
      return Error("archive holds more than " + std::to_string(limits.max_entries) + " entries");
    }
    const char* raw_name = api.entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const std::string shown = utf8_lossy(name);
    const auto rel = relative_entry_path(name);
    if (!rel) return Error("entry outside the target folder refused: " + shown);
    // This has to come before the type check: a hard link entry can carry the type of a regular
    // file.
    if (api.entry_hardlink(entry) != nullptr || api.entry_symlink(entry) != nullptr) {
      return Error("link entry refused: " + shown);
    }
    const fs::path target = dest / *rel;
    const auto type = api.entry_filetype(entry);
    if (type == AE_IFDIR) {
      fs::create_directories(target, ec);
      if (ec) return Error("cannot create " + utf8_lossy(target.string()) + ": " + ec.message());
      continue;
    }
    if (type != AE_IFREG) return Error("special file entry refused: " + shown);
    // An empty path is fine for a folder entry such as "./", but as a file it would name `dest`
    // itself.
    if (rel->empty()) return Error("entry outside the target folder refused: " + shown);
    const la_int64_t declared = api.entry_size(entry);
    // Comparing with the remaining room avoids a sum that could overflow: with a limit of 100 and
    // 70 bytes written, a declared 40 exceeds the 30 left. The min keeps the subtraction from
    // wrapping below zero.
    if (declared > 0 && static_cast<uint64_t>(declared) > limits.max_bytes - std::min(bytes, limits.max_bytes)) {
      return Error("archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
    }
    // A tar may list a file without an entry for its folder.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Error("cannot create " + utf8_lossy(target.parent_path().string()) + ": " + ec.message());
    // Nothing in the folder is a link (none are ever written), so this opens inside it.
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
      return Error("cannot write " + utf8_lossy(target.string()) + ": " +
                   std::error_code(errno, std::generic_category()).message());
    }
    char buf[64 * 1024];
    for (;;) {
      const la_ssize_t n = api.read_data(a.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) return archive_error(api, a.get(), "cannot read the archive");
      bytes += static_cast<uint64_t>(n);
      // The declared size is only an early test; this counts the bytes really unpacked. It runs
      // before the write, so the files never receive more than the limit in total.
      if (bytes > limits.max_bytes) {
        return Error("archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
      }
      if (auto s = write_all(out.fd, buf, static_cast<size_t>(n)); !s) {
        return std::move(s).error().context("cannot write " + utf8_lossy(target.string()));
      }
    }
    // close can report a write error that write did not, so its result counts. The descriptor is
    // taken out of `out` first, or the destructor would close it a second time.
    if (::close(std::exchange(out.fd, -1)) != 0) return Error("cannot write " + utf8_lossy(target.string()));
  }
  return {};
}

}  // namespace orvelle::offline
