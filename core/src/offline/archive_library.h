// libarchive, opened when a model archive is first unpacked rather than with the core: it
// brings XML, compression and ACL libraries with it, and most runs unpack nothing.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "common/error.h"

namespace orvelle::offline {

// The functions the unpacker calls, resolved from the opened library.
struct ArchiveApi {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_filter_bzip2) read_support_filter_bzip2 = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_open_filename) read_open_filename = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
};

// Opens `file` and resolves every function of ArchiveApi. The error names the file and what the
// loader said, or the first function the library lacks. The library stays open.
Result<ArchiveApi> open_archive_library(const std::string& file);

// The process's libarchive (ORVELLE_ARCHIVE_SONAME), opened on the first call (thread-safe); a
// failure is kept too, so every later caller gets the same error.
Result<const ArchiveApi*> archive_api();

// Chooses the file the first archive_api() call opens instead; no effect after that call. For
// tests that run the core without libarchive.
void use_archive_library(std::string file);

}  // namespace orvelle::offline
