// The watcher: follows the default output device and rebinds system-audio capture to it.
#include <system_error>

#include "audio/capture.h"
#include "common/diag.h"

namespace orvelle::audio {

void Capture::ensure_watcher() {
  std::lock_guard lock(watch_mu_);
  if (watch_started_ || shutting_down_) return;
  try {
    watcher_ = std::thread([this] { watch_default_output(); });
    watch_started_ = true;
  } catch (const std::system_error& e) {
    // Tried again at the next successful start.
    diag(std::string("[loopback] cannot start the output watcher: ") + e.what());
  }
}

bool Capture::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(watch_mu_);
  return !watch_cv_.wait_for(lock, d, [&] { return shutting_down_; });
}

void Capture::watch_default_output() {
  while (sleep_for(deps_.timing.watch_interval)) {
    DevicePtr def = deps_.host->default_output_device();
    if (!def) continue;
    const std::string now_default = device_name(*def);
    uint64_t epoch = loopback_epoch_.load();
    std::optional<Binding> cur;
    {
      std::lock_guard lock(device_mu_);
      cur = loopback_;
      // Capturing the default itself: remember it as the default this capture knows.
      if (loopback_ && loopback_->device == now_default) loopback_->default_output = now_default;
    }
    if (!cur || cur->device.empty() || cur->device == now_default) continue;
    // Capture fell back to another device and the default has not changed since.
    if (now_default == cur->default_output) continue;
    // A stop or start from the bridge since the look above wins.
    if (!loopback_epoch_.compare_exchange_strong(epoch, epoch + 1)) continue;
    const uint64_t mine = epoch + 1;

    diag("[loopback] output changed " + cur->device + " -> " + now_default + "; rebinding");
    clear_loopback_device(mine);
    remove_stream(SpeakerTag::Others, mine);
    if (!sleep_for(deps_.timing.rebind_delay)) return;
    LevelSinkRef sink = loopback_sink();
    if (!sink || !epoch_is(mine)) continue;
    // Its error is dropped: the lines of start_loopback are all that is written.
    (void)start_loopback(std::move(sink), mine);
  }
}

}  // namespace orvelle::audio
