#include "offline/archive_library.h"

#include <mutex>
#include <optional>

#include "common/shared_library.h"

namespace orvelle::offline {
namespace {

constexpr const char* kOpenFailed = "open libarchive";

std::mutex g_choice_mutex;
std::string g_file = ORVELLE_ARCHIVE_SONAME;  // under g_choice_mutex until the first archive_api()

}  // namespace

Result<ArchiveApi> open_archive_library(const std::string& file) {
  auto handle = open_library(file, kOpenFailed);
  if (!handle) return std::move(handle).error();
  ArchiveApi api;
  SymbolResolver need(*handle);
  need("archive_read_new", api.read_new);
  need("archive_read_free", api.read_free);
  need("archive_read_support_filter_bzip2", api.read_support_filter_bzip2);
  need("archive_read_support_format_tar", api.read_support_format_tar);
  need("archive_read_open_filename", api.read_open_filename);
  need("archive_read_next_header", api.read_next_header);
  need("archive_read_data", api.read_data);
  need("archive_error_string", api.error_string);
  need("archive_entry_pathname", api.entry_pathname);
  need("archive_entry_hardlink", api.entry_hardlink);
  need("archive_entry_symlink", api.entry_symlink);
  need("archive_entry_filetype", api.entry_filetype);
  need("archive_entry_size", api.entry_size);
  if (need.missing()) return Error(file + " has no " + need.missing()).context(kOpenFailed);
  return api;
}

Result<const ArchiveApi*> archive_api() {
  static std::once_flag once;
  // Never freed: a thread still running at exit may call in after the statics are gone.
  static const Result<ArchiveApi>* opened = nullptr;
  std::call_once(once, [] {
    std::string file;
    {
      std::lock_guard<std::mutex> lock(g_choice_mutex);
      file = g_file;
    }
    opened = new Result<ArchiveApi>(open_archive_library(file));
  });
  if (!*opened) return opened->error();
  return &opened->value();
}

void use_archive_library(std::string file) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_file = std::move(file);
}

}  // namespace orvelle::offline
