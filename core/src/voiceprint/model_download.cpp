/*
 * Keeps the process-wide download timings and one back-off state per target path. A caller asks
 * admit before a download and reports the outcome with record, which sets the time before which
 * background requests are turned away. Timings are read at each use, so a change applies from the
 * next failure or transfer on.
 */
#include "voiceprint/model_download.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace orvelle::voiceprint {
namespace {

std::mutex g_timings_mu;
ModelDownloadTimings g_timings;

}  // namespace

ModelDownloadTimings model_download_timings() {
  std::lock_guard lock(g_timings_mu);
  return g_timings;
}

void set_model_download_timings(const ModelDownloadTimings& timings) {
  std::lock_guard lock(g_timings_mu);
  g_timings = timings;
}

net::DownloadLimits with_stall_limit(net::DownloadLimits limits) {
  const ModelDownloadTimings t = model_download_timings();
  limits.low_speed_bytes_per_s = t.stall_bytes_per_s;
  limits.low_speed_time = t.stall_time;
  return limits;
}

DownloadBackoff& DownloadBackoff::of(const std::filesystem::path& target) {
  static std::mutex mu;
  static auto* all = new std::map<std::filesystem::path, std::unique_ptr<DownloadBackoff>>();  // lives for the process
  std::lock_guard lock(mu);
  // Entries are never erased and sit behind a pointer, so the returned reference stays valid as
  // the map grows.
  auto& slot = (*all)[target];
  if (!slot) slot = std::make_unique<DownloadBackoff>();
  return *slot;
}

std::chrono::milliseconds DownloadBackoff::wait_left() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (backoff_.count() == 0 || now >= next_try_) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait with less than a millisecond left does not read as 0, which means
  // free to download.
  return std::chrono::ceil<std::chrono::milliseconds>(next_try_ - now);
}

Status DownloadBackoff::admit(ModelRequest request) {
  if (request == ModelRequest::User) return {};
  const auto left = wait_left();
  if (left.count() == 0) return {};
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
  return Error("last download failed; next try in " + std::to_string(seconds.count()) + " s");
}

void DownloadBackoff::record(bool ok) {
  std::lock_guard lock(mu_);
  if (ok) {
    backoff_ = std::chrono::milliseconds(0);
    return;
  }
  const ModelDownloadTimings t = model_download_timings();
  // With the default timings, failures in a row wait 60, 120, 240, 480, 960 and then 1800 s, as
  // 1920 is capped.
  backoff_ = backoff_.count() == 0 ? t.first_backoff : std::min(backoff_ * 2, t.max_backoff);
  next_try_ = std::chrono::steady_clock::now() + backoff_;
}

}  // namespace orvelle::voiceprint
