// The audio module: devices, capture, the data path that hands captured audio to stream/ and
// diarize/ (data_path.h), short recordings.
//
// Capture control: one live capture stream per channel, the record of each channel's last start
// failure, the choice of the output device whose sound is captured, and the watcher that follows
// the default output device.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/data_path.h"
#include "audio/device.h"
#include "audio/level.h"
#include "common/error.h"
#include "common/speaker_tag.h"

namespace orvelle::audio {

struct CaptureTiming {
  std::chrono::milliseconds watch_interval{3000};  // the watcher's poll of the default output
  std::chrono::milliseconds rebind_delay{300};     // between stopping and restarting on a new output
  std::chrono::seconds error_quiet{5};             // stream errors: at most one line per this time
};

struct CaptureDeps {
  std::shared_ptr<Host> host;
  DataPathDeps data;
  CaptureTiming timing;
};

// The capture controller. The bridge uses one for the process (process_capture()); tests build
// their own over a fake host.
//
// Threads and locks: every member may be called from any thread. Each registry (streams, start
// errors, captured output device, kept level sink, watcher flag) has its own lock, held only to
// look up, insert, remove or copy; no two are held together. Released streams are released on
// short-lived threads of their own, except the stream a start replaces, which the starting thread
// releases under the streams lock. The watcher runs on its own thread.
class Capture {
 public:
  explicit Capture(CaptureDeps deps);
  // Stops the watcher and waits for the streams being released; running streams are released.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // A start as the bridge makes it: never fails. On success the channel's stored message is
  // removed; on failure the error's top message is stored and "[mic] start failed: " or
  // "[loopback] start failed: " and the message is written to standard error.
  void start_channel(SpeakerTag tag, LevelSinkRef sink);

  // Opens the default input device for the microphone channel.
  Status start_microphone(LevelSinkRef sink);
  // Captures the default output device or, failing that, any other output device.
  Status start_loopback(LevelSinkRef sink);

  // Stop both channels / one channel. They return without waiting for the release.
  void stop_all();
  void stop_tag(SpeakerTag tag);

  std::optional<std::string> capture_error(SpeakerTag tag) const;
  void set_capture_error(SpeakerTag tag, std::string message);
  void clear_capture_error(SpeakerTag tag);

  // Names of the input-capable devices that can be described; empty when the list fails.
  std::vector<std::string> list_input_devices();

  // For tests: whether the channel has a stream; the output device being captured; the kept
  // system-audio level sink; waiting until every stream taken by a stop has been released.
  bool running(SpeakerTag tag) const;
  std::optional<std::string> loopback_device() const;
  LevelSinkRef loopback_sink() const;
  void wait_released();

 private:
  struct Binding {
    std::string device;          // name of the output device being captured
    std::string default_output;  // name of the default output when that capture started
  };
  // Every stop of the system-audio channel and every start of it from the bridge moves the epoch
  // on; a watcher rebind carries the epoch of its own stop and is dropped once it has moved.
  using Epoch = std::optional<uint64_t>;

  Status start_loopback(LevelSinkRef sink, Epoch epoch);
  Status start_stream(const Device& device, const StreamConfig& config, SpeakerTag tag, LevelSinkRef sink, Epoch epoch);
  bool epoch_is(Epoch epoch) const { return !epoch || loopback_epoch_.load() == *epoch; }
  // Both leave things as they are once the epoch has moved on.
  void clear_loopback_device(Epoch epoch = std::nullopt);
  void remove_stream(SpeakerTag tag, Epoch epoch = std::nullopt);
  void release_later(std::vector<std::unique_ptr<InputStream>> streams);
  void ensure_watcher();
  void watch_default_output();
  bool sleep_for(std::chrono::milliseconds d);  // false when the controller is shutting down

  const CaptureDeps deps_;

  mutable std::mutex streams_mu_;
  std::array<std::unique_ptr<InputStream>, 2> streams_;

  mutable std::mutex errors_mu_;
  std::array<std::optional<std::string>, 2> errors_;

  mutable std::mutex device_mu_;
  std::optional<Binding> loopback_;

  mutable std::mutex sink_mu_;
  LevelSinkRef loopback_sink_;

  std::atomic<uint64_t> loopback_epoch_{0};

  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool watch_started_ = false;
  bool shutting_down_ = false;
  std::thread watcher_;

  std::mutex release_mu_;
  std::condition_variable release_cv_;
  size_t releasing_ = 0;
};

// The description's name of a device, or the empty text when it cannot be described.
std::string device_name(const Device& device);

// The controller the bridge uses: the platform's device layer, the standard hand-offs and the
// process's echo rings; created on first use and kept for the process.
Capture& process_capture();

}  // namespace orvelle::audio
