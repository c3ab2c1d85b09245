// The pyannote segmentation model of offline diarization: its place in the application data
// folder, the ORVELLE_SEGMENTATION_MODEL setting, and its download and unpacking on first use.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "net/http.h"
#include "offline/archive.h"
#include "voiceprint/model_download.h"

namespace orvelle::offline {

inline constexpr const char* kSegmentationFolder = "sherpa-onnx-pyannote-segmentation-3-0";
inline constexpr const char* kSegmentationArchive = "sherpa-onnx-pyannote-segmentation-3-0.tar.bz2";

struct SegmentationLimits {
  net::DownloadLimits download = [] {
    net::DownloadLimits d;
    d.max_bytes = 256ull << 20;  // the public archive is a few megabytes
    return d;
  }();
  UnpackLimits unpack;
};

// The model's path: ORVELLE_SEGMENTATION_MODEL when something exists there (a value with
// nothing behind it is ignored), else "model.onnx" in the model folder of the application data
// folder, downloaded and unpacked first when it is missing. The archive goes to a temporary
// folder next to the model folder, is unpacked there safely, and the model folder is renamed
// into place only when it is complete and holds a usable model; every failure removes the
// temporary folder. Simultaneous calls share one download. The download has the stall limit and
// the back-off of the model download timings (a background request fails at once with
// "download segmentation model" while it lasts). Blocks the calling thread.
Result<std::filesystem::path> ensure_segmentation_model(
    const SegmentationLimits& limits = {}, voiceprint::ModelRequest request = voiceprint::ModelRequest::Background);

// Succeeds when the file is a regular file whose metadata holds everything sherpa-onnx's
// pyannote reader requires, with values its diarization can run with (it ends the process on
// the others).
Status check_segmentation_model(const std::filesystem::path& path);

}  // namespace orvelle::offline
