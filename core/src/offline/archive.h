// Safe unpacking of a downloaded bzip2-compressed tar archive.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/error.h"

namespace orvelle::offline {

struct UnpackLimits {
  uint64_t max_bytes = 512ull << 20;  // all file contents together
  uint64_t max_entries = 4096;
};

// Unpacks the bzip2-compressed tar file `archive` into the existing folder `dest`. Only folders
// and regular files are written, each at a relative path that stays inside `dest` ("./" and "."
// parts are dropped); files get mode 0644 whatever the archive says. Any other entry (absolute
// path, a ".." part, symbolic or hard link, device, FIFO) fails the whole unpack, as does an
// archive that holds more than the limits. On failure `dest` may hold part of the archive: the
// caller discards it (unpack into a temporary folder).
Status unpack_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const UnpackLimits& limits = {});

}  // namespace orvelle::offline
