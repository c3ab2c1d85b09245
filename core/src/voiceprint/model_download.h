// What the speaker-model and segmentation-model downloads share: the stall limit of a
// transfer, and the back-off after a failed download, so that a release site that is down or
// stalls is not asked again at every diarizer start.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>

#include "common/error.h"
#include "net/http.h"

namespace orvelle::voiceprint {

struct ModelDownloadTimings {
  // A transfer moving fewer than `stall_bytes_per_s` bytes a second for `stall_time` ends.
  long stall_bytes_per_s = 1024;
  std::chrono::seconds stall_time{30};
  // After a failed download no background one starts for `first_backoff`, doubled after each
  // further failure up to `max_backoff`; a success starts again from the first.
  std::chrono::milliseconds first_backoff{60'000};
  std::chrono::milliseconds max_backoff{30 * 60'000};
};

// Process-wide; tests shorten them.
ModelDownloadTimings model_download_timings();
void set_model_download_timings(const ModelDownloadTimings& timings);

// Who needs the model: a diarizer or the offline engine starting (waits out a back-off), or the
// user (an enrolment, which downloads whatever the back-off says).
enum class ModelRequest { Background, User };

// The download limits with the stall limit of the timings.
net::DownloadLimits with_stall_limit(net::DownloadLimits limits);

// The back-off of the downloads of one file, kept for the process. Thread-safe.
class DownloadBackoff {
 public:
  // The back-off of the file at `target` (one per path).
  static DownloadBackoff& of(const std::filesystem::path& target);

  // Fails while a background request must still wait ("last download failed; next try in 57 s").
  Status admit(ModelRequest request);
  // How long background requests still wait; 0 when they may download.
  std::chrono::milliseconds wait_left();
  // The outcome of a download that was admitted.
  void record(bool ok);

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point next_try_{};
  std::chrono::milliseconds backoff_{0};  // 0: no failure since the last success
};

}  // namespace orvelle::voiceprint
