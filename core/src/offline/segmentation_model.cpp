/*
 * Finds the segmentation model file, downloading it when it is not there.
 * ensure_segmentation_model tries the environment's path, then the installed file, and only then
 * takes the download lock and asks the back-off for leave. The download is unpacked and checked in
 * a scratch folder and renamed into place as the last step, so a failed attempt leaves no
 * unchecked model at the final path. That matters because later calls test only that the file
 * exists.
 */
#include "offline/segmentation_model.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "common/diag.h"
#include "common/env.h"
#include "common/utf8.h"
#include "storage/storage.h"
#include "voiceprint/model_file.h"
#include "voiceprint/onnx_metadata.h"

namespace orvelle::offline {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseFolder = "speaker-segmentation-models";
constexpr const char* kModelFile = "model.onnx";

// The link itself is examined, not what it points to, so a dangling link counts as present. An
// entry whose status cannot be read counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The folder the download and unpacking happen in; removed with everything in it on scope exit.
class ScratchDir {
 public:
  explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
  ~ScratchDir() {
    std::error_code ec;
    // The error code overload is used because a destructor must not throw; a failed removal is
    // ignored.
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The process id keeps processes apart and the counter keeps calls within one process apart. The
// folder lies inside `dir` so that install can move the model by rename, which does not work
// across file systems.
fs::path scratch_name(const fs::path& dir) {
  static std::atomic<uint64_t> n{0};
  return dir / ("." + std::string(kSegmentationFolder) + ".unpack-" + std::to_string(::getpid()) + "-" +
                std::to_string(n.fetch_add(1)));
}

// Puts the unpacked model folder in place of whatever stands at `target` (a folder without the
// model, say): the old entry is moved aside into the scratch folder first.
Status install(const fs::path& unpacked, const fs::path& target, const fs::path& scratch) {
  std::error_code ec;
  const fs::path aside = scratch / "replaced";
  const bool had_old = entry_exists(target);
  // rename cannot replace a folder that has contents, so the old entry has to leave first. Once
  // moved into the scratch folder, it is deleted with it.
  if (had_old) {
    fs::rename(target, aside, ec);
    if (ec) return Error(ec.message());
  }
  fs::rename(unpacked, target, ec);
  if (ec) {
    std::error_code ignored;
    // Puts the old entry back. A separate error code is used so that `ec` still holds the reason
    // the install failed.
    if (had_old) fs::rename(aside, target, ignored);
    return Error(ec.message());
  }
  return {};
}

Result<fs::path> download_and_unpack(const fs::path& dir, const fs::path& model, const SegmentationLimits& limits) {
  diag(std::string("[diar-offline] downloading ") + kSegmentationArchive + " \u2026");
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Constructed before its folder exists, so that a creation that fails halfway is cleaned up too.
  ScratchDir scratch(scratch_name(dir));
  const fs::path tree = scratch.path() / "tree";
  fs::create_directories(tree, ec);
  if (ec) return Error(ec.message()).context("create segmentation model dir");

  const fs::path archive = scratch.path() / kSegmentationArchive;
  const std::string url = voiceprint::model_base_url() + "/" + kReleaseFolder + "/" + kSegmentationArchive;
  if (auto s = net::http_download(url, archive, voiceprint::with_stall_limit(limits.download)); !s) {
    return std::move(s).error().context("download segmentation model");
  }
  if (auto s = unpack_tar_bz2(archive, tree, limits.unpack); !s) {
    return std::move(s).error().context("extract segmentation model archive");
  }
  // The compressed file is no longer needed. A failure here does no harm, as the scratch folder's
  // removal covers it.
  fs::remove(archive, ec);

  const fs::path unpacked = tree / kSegmentationFolder;
  if (!fs::is_regular_file(unpacked / kModelFile, ec)) {
    // Names the final path rather than the scratch one, which is gone by the time the message is
    // read.
    return Error("segmentation archive did not contain " + utf8_lossy(model.string()));
  }
  // The check must come before install: a bad model at the final path would be returned by every
  // later call and never downloaded again.
  if (auto s = check_segmentation_model(unpacked / kModelFile); !s) {
    return std::move(s).error().context("extract segmentation model archive");
  }
  if (auto s = install(unpacked, dir / kSegmentationFolder, scratch.path()); !s) {
    return std::move(s).error().context("extract segmentation model archive");
  }
  return model;
}

}  // namespace

Result<fs::path> ensure_segmentation_model(const SegmentationLimits& limits, voiceprint::ModelRequest request) {
  // An empty value, or one that utf8_lossy would change, is ignored. A path where nothing exists
  // is not an error either: the search goes on with the installed model.
  if (auto v = env_var("ORVELLE_SEGMENTATION_MODEL"); v && !v->empty() && utf8_lossy(*v) == *v) {
    if (entry_exists(*v)) return fs::path(*v);
  }
  auto dir = storage::app_data_dir();
  if (!dir) return Error("no app data dir");
  const fs::path model = *dir / kSegmentationFolder / kModelFile;
  if (entry_exists(model)) return model;
  // Simultaneous first uses (an end-of-session pass and a window request) share one download.
  static std::mutex download_mu;
  std::lock_guard lock(download_mu);
  // Looked up again under the lock: a caller that waited for another's download finds the model
  // here instead of fetching it a second time.
  if (entry_exists(model)) return model;
  voiceprint::DownloadBackoff& backoff = voiceprint::DownloadBackoff::of(model);
  if (auto s = backoff.admit(request); !s) return std::move(s).error().context("download segmentation model");
  auto installed = download_and_unpack(*dir, model, limits);
  // Both outcomes are recorded, since the next admit decides by them.
  backoff.record(installed.ok());
  return installed;
}

// Reads the model's metadata and refuses values the engine cannot work with. Every listed key must
// be present, not empty and not negative; sample_rate and receptive_field_size have no further
// condition here.
Status check_segmentation_model(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Error("no segmentation model file at " + utf8_lossy(path.string()));
  auto meta = voiceprint::read_onnx_metadata(path);
  if (!meta) return std::move(meta).error();
  std::map<std::string, int> v;
  for (const char* key : {"sample_rate", "window_size", "receptive_field_size", "receptive_field_shift",
                          "num_speakers", "powerset_max_classes", "num_classes"}) {
    auto it = meta->find(key);
    if (it == meta->end() || it->second.empty()) {
      return Error(std::string("segmentation model metadata \"") + key + "\" missing");
    }
    // Text that is not a number reads as 0 and passes the sign test; the minimums below then
    // refuse it for the other five keys.
    const int n = std::atoi(it->second.c_str());
    if (n < 0) return Error(std::string("segmentation model metadata \"") + key + "\" invalid");
    v[key] = n;
  }
  // The engine steps through windows of a tenth of the window and frames of the field shift.
  if (v["window_size"] < 10) return Error("segmentation model window_size too small");
  if (v["receptive_field_shift"] < 1) return Error("segmentation model receptive_field_shift invalid");
  const int speakers = v["num_speakers"];
  const int max_classes = v["powerset_max_classes"];
  if (speakers < 1) return Error("segmentation model num_speakers invalid");
  // The class count below covers one speaker or a pair at a time, so larger values are refused.
  if (max_classes < 1 || max_classes > 2) return Error("unsupported segmentation model powerset_max_classes");
  // Silence, every single speaker and, with two at most, every pair.
  const int classes = 1 + speakers + (max_classes == 2 ? speakers * (speakers - 1) / 2 : 0);
  // With 3 speakers and at most 2 at once, 1 + 3 + 3 = 7 classes are needed; with at most 1, 4
  // are. A model with more classes than that is accepted.
  if (v["num_classes"] < classes) {
    return Error("segmentation model num_classes " + std::to_string(v["num_classes"]) + " below " +
                 std::to_string(classes));
  }
  return {};
}

}  // namespace orvelle::offline
