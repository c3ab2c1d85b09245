/*
 * Fills the ArchiveApi function table from libarchive at run time. One resolve function serves
 * both ways in: open_archive_library opens a named file afresh and returns a table by value, while
 * archive_api shares one process-wide library. use_archive_library must therefore run before the
 * first archive_api call.
 */
#include "offline/archive_library.h"

#include "shared/library_on_first_use.h"

namespace orvelle::offline {
namespace {

constexpr const char* kOpenFailed = "open libarchive";

// A function added to ArchiveApi needs its line here too, or its pointer stays null.
void resolve(on_first_use::Symbols& need, ArchiveApi& api) {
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
}

on_first_use::Library<ArchiveApi>& library() {
  // Never deleted, so table pointers handed out by archive_api stay valid until the process ends.
  static auto* lib = new on_first_use::Library<ArchiveApi>({ORVELLE_ARCHIVE_SONAME}, resolve);
  return *lib;
}

}  // namespace

Result<ArchiveApi> open_archive_library(const std::string& file) {
  auto opened = on_first_use::open<ArchiveApi>({file}, resolve);
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  return opened.api;
}

Result<const ArchiveApi*> archive_api() {
  // Bound by reference: the address returned below must point into the shared library object, not
  // into a local copy.
  const auto& opened = library().get();
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  return &opened.api;
}

void use_archive_library(std::string file) { library().use_file(std::move(file)); }

}  // namespace orvelle::offline
