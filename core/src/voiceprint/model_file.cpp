/*
 * Resolves the path of the speaker model and downloads the model when it is not there yet. A
 * setting that holds a "/" is taken as the path itself and is never downloaded; otherwise a file
 * name is looked up in the app data directory. A missing file is fetched under one lock, subject
 * to the back-off, into a ".part" file that is checked and then renamed. The final path therefore
 * receives only a file that passed the check.
 */
#include "voiceprint/model_file.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "common/diag.h"
#include "common/env.h"
#include "common/utf8.h"
#include "net/http.h"
#include "storage/storage.h"
#include "voiceprint/onnx_metadata.h"

namespace orvelle::voiceprint {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseFolder = "speaker-recongition-models";

std::atomic<uint64_t> g_max_bytes{kMaxSpeakerModelBytes};

bool valid_utf8(const std::string& s) { return utf8_lossy(s) == s; }

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The model setting when it names a path (holds a "/").
std::optional<std::string> model_path_setting() {
  // A value without a "/" is left to current_model_file, which reads the same variable as a bare
  // file name.
  auto v = env_var("ORVELLE_SPEAKER_MODEL");
  if (!v || !valid_utf8(*v) || v->find('/') == std::string::npos) return std::nullopt;
  return v;
}

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string url_escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned char because isalnum is undefined for negative values and the shift below
  // needs an index from 0 to 15.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Looks at the entry itself without following links, so a dangling symlink counts as existing. An
// error other than a missing entry counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Downloads `name` into `path` through "<path>.part"; the ".part" file never outlives a failure.
Status download_model(const std::string& name, const fs::path& path) {
  fs::path part = path;
  part += ".part";
  auto discard = [&part] {
    std::error_code ec;
    fs::remove(part, ec);
  };
  diag("[voiceprint] downloading " + name + " \u2026");
  const std::string url = model_base_url() + "/" + kReleaseFolder + "/" + url_escape(name);
  // Creating the file up front reports an unwritable folder as a write error before any network
  // traffic, and empties a leftover ".part" file.
  if (std::FILE* f = std::fopen(part.c_str(), "wb")) {
    std::fclose(f);
  } else {
    return Error("cannot create " + utf8_lossy(part.string())).context("write speaker model");
  }
  net::DownloadLimits limits;
  limits.max_bytes = speaker_model_max_bytes();
  if (auto s = net::http_download(url, part, with_stall_limit(limits)); !s) {
    discard();
    return std::move(s).error().context("download speaker model");
  }
  // Must come before the rename: once a file is at `path`, ensure_model_file returns it without
  // checking it again.
  if (auto s = check_speaker_model(part); !s) {
    discard();
    return std::move(s).error().context("download speaker model");
  }
  std::error_code ec;
  const auto bytes = fs::file_size(part, ec);
  // Both names are in the same folder, so the rename does not cross file systems. It also resets
  // `ec`, so a failed size lookup affects only the logged number.
  fs::rename(part, path, ec);
  if (ec) {
    discard();
    return Error(ec.message()).context("install speaker model");
  }
  diag("[voiceprint] saved " + std::to_string(bytes) + " bytes to " + utf8_lossy(path.string()));
  return {};
}

}  // namespace

uint64_t speaker_model_max_bytes() { return g_max_bytes.load(); }

void set_speaker_model_max_bytes(uint64_t bytes) { g_max_bytes = bytes; }

std::string current_model_file() {
  // A bare name counts only when it ends in ".onnx"; anything else falls back to the default file
  // without an error.
  auto v = env_var("ORVELLE_SPEAKER_MODEL");
  if (v && valid_utf8(*v) && v->find('/') == std::string::npos && ends_with(*v, ".onnx")) return *v;
  return kDefaultModelFile;
}

std::string model_base_url() {
  std::string base = env_or("ORVELLE_MODEL_BASE_URL", kDefaultModelBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string model_location() {
  if (auto p = model_path_setting()) return *p;
  auto dir = storage::app_data_dir();
  if (!dir) return {};
  return utf8_lossy((*dir / current_model_file()).string());
}

Result<ModelPath> ensure_model_file(ModelRequest request) {
  // The configured path is returned as it is, without testing that the file exists.
  if (auto p = model_path_setting()) return ModelPath{fs::path(*p), false};
  const std::string name = current_model_file();
  auto dir = storage::app_data_dir();
  if (!dir) return Error("no app data dir");
  std::error_code ec;
  fs::create_directories(*dir, ec);  // a failure shows in the steps below
  const fs::path path = *dir / name;
  if (entry_exists(path)) return ModelPath{path, false};
  // Simultaneous first uses (two diarizers, an enrolment) share one download instead of writing
  // the same ".part" file at once.
  static std::mutex download_mu;
  std::lock_guard lock(download_mu);
  // Looked up again because another thread may have finished the download while this one waited
  // for the lock.
  if (entry_exists(path)) return ModelPath{path, false};
  DownloadBackoff& backoff = DownloadBackoff::of(path);
  if (auto s = backoff.admit(request); !s) return std::move(s).error().context("download speaker model");
  auto downloaded = download_model(name, path);
  // Both outcomes are recorded, still under the lock, so a background thread waiting there meets
  // the new back-off instead of repeating a download that just failed. A refused request returns
  // earlier and does not lengthen the wait.
  backoff.record(downloaded.ok());
  if (!downloaded) return std::move(downloaded).error();
  return ModelPath{path, true};
}

Result<fs::path> ensure_model(ModelRequest request) {
  auto m = ensure_model_file(request);
  if (!m) return std::move(m).error();
  return std::move(m->path);
}

}  // namespace orvelle::voiceprint
