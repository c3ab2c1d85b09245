/*
 * Keeps one stream slot per channel and, for system audio, falls back from one output device to
 * the next. A start builds a CaptureState, hands it to the stream's data callback and installs the
 * stream once it plays; a stop empties the slot and has the stream released on another thread. The
 * loopback epoch orders the two: a stop advances it before touching the registries, and a start
 * carrying an epoch checks it under the lock of the registry it changes. So either the stop finds
 * that change and undoes it, or the change is not made.
 */
#include "audio/capture.h"

#include <system_error>

#include "aec/enabled.h"
#include "common/diag.h"

namespace orvelle::audio {
namespace {

// The error callback of one stream: a line at most once per quiet period, none in the first one.
class ErrorGate {
 public:
  // Starting kept_ at the creation time is what silences the first period. With quiet at 5 s and
  // creation at 0 s, an error at 4.9 s is dropped (the cast truncates it to 4), one at 6 s is
  // written, and the next can be written from 11 s.
  ErrorGate(SteadyClock clock, std::chrono::seconds quiet) : clock_(std::move(clock)), quiet_(quiet), kept_(clock_()) {}

  void on_error(const std::string& description) {
    const auto now = clock_();
    {
      std::lock_guard lock(mu_);
      if (std::chrono::duration_cast<std::chrono::seconds>(now - kept_) < quiet_) return;
      kept_ = now;
    }
    diag("audio capture error: " + description);
  }

 private:
  // Must stay declared before kept_, whose initializer calls it.
  SteadyClock clock_;
  std::chrono::seconds quiet_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point kept_;
};

}  // namespace

std::string device_name(const Device& device) {
  auto name = device.name();
  return name ? *name : std::string();
}

Capture::Capture(CaptureDeps deps) : deps_(std::move(deps)) {}

// The watcher is joined first, since a rebind under way could otherwise fill a slot already
// emptied here. The final wait keeps the object alive for the detached release threads, which
// still use its mutex, counter and condition variable.
Capture::~Capture() {
  {
    std::lock_guard lock(watch_mu_);
    shutting_down_ = true;
  }
  watch_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::array<std::unique_ptr<InputStream>, 2> left;
  {
    std::lock_guard lock(streams_mu_);
    left.swap(streams_);
  }
  left = {};
  wait_released();
}

void Capture::start_channel(SpeakerTag tag, LevelSinkRef sink) {
  const bool mic = tag == SpeakerTag::SelfSpeaker;
  // Advanced before the start, so that a rebind carrying an older epoch cannot replace the stream
  // installed by this call.
  if (!mic) loopback_epoch_.fetch_add(1);
  Status st = mic ? start_microphone(std::move(sink)) : start_loopback(std::move(sink));
  if (st) {
    clear_capture_error(tag);
    return;
  }
  const std::string message = st.error().message();
  set_capture_error(tag, message);
  diag((mic ? "[mic] start failed: " : "[loopback] start failed: ") + message);
}

Status Capture::start_microphone(LevelSinkRef sink) {
  DevicePtr device = deps_.host->default_input_device();
  if (!device) return Error("no default input device available");
  auto config = device->default_input_config();
  if (!config) return std::move(config).error().context("query input config");
  return start_stream(*device, *config, SpeakerTag::SelfSpeaker, std::move(sink), std::nullopt);
}

Status Capture::start_loopback(LevelSinkRef sink) { return start_loopback(std::move(sink), std::nullopt); }

// Tries the default output first and returns at the first device that plays. Devices are told
// apart by name: with default A and a list of A, B, B the candidates are A and B, and of several
// devices without a readable name only one is tried. If the list fails, the default is still
// tried.
Status Capture::start_loopback(LevelSinkRef sink, Epoch epoch) {
  struct Candidate {
    DevicePtr device;
    std::string name;
  };
  std::vector<Candidate> candidates;
  std::string default_name;
  if (DevicePtr def = deps_.host->default_output_device()) {
    default_name = device_name(*def);
    candidates.push_back({def, default_name});
  }
  if (auto all = deps_.host->devices()) {
    for (const DevicePtr& d : *all) {
      if (!d->supports_output()) continue;
      std::string name = device_name(*d);
      bool seen = false;
      for (const auto& c : candidates) seen = seen || c.name == name;
      if (!seen) candidates.push_back({d, std::move(name)});
    }
  }
  if (candidates.empty()) return Error("no output device available");

  std::optional<Error> last;
  for (const auto& c : candidates) {
    Status attempt;
    if (auto config = c.device->default_output_config(); !config) {
      attempt = std::move(config).error().context("query output config");
    } else {
      // Feeds the log line only; the stream is attempted whatever the answer.
      auto inputs = c.device->supported_input_configs();
      const bool supports_input = inputs && !inputs->empty();
      diag("[loopback] try " + c.name + " supports_input=" + (supports_input ? "true" : "false") +
           " fmt=" + std::string(format_name(config->format)) + " rate=" + std::to_string(config->sample_rate) +
           " ch=" + std::to_string(config->channels));
      // The sink is copied, not moved, because the next candidate needs it if this one fails.
      attempt = start_stream(*c.device, *config, SpeakerTag::Others, sink, epoch);
      if (attempt) {
        diag("[loopback] capturing from " + c.name);
        {
          std::lock_guard lock(device_mu_);
          if (epoch_is(epoch)) loopback_ = Binding{c.name, default_name};
        }
        {
          std::lock_guard lock(sink_mu_);
          if (epoch_is(epoch)) loopback_sink_ = sink;
        }
        ensure_watcher();
        return {};
      }
    }
    diag("[loopback] " + c.name + " failed: " + attempt.error().message());
    last = std::move(attempt).error();
    if (!epoch_is(epoch)) break;  // stopped meanwhile: no further candidates
  }
  // Holds a value here: there is at least one candidate, and each pass that does not return stores
  // its error.
  return std::move(*last);
}

// Building and playing happen outside the streams lock, so other threads can stop or query
// channels meanwhile. That is why the epoch is checked twice, before the old stream is dropped and
// before the new one is installed; without an epoch both checks pass.
Status Capture::start_stream(const Device& device, const StreamConfig& config, SpeakerTag tag, LevelSinkRef sink,
                             Epoch epoch) {
  const size_t slot = tag_index(tag);
  {
    std::lock_guard lock(streams_mu_);
    if (!epoch_is(epoch)) return Error("capture stopped");
    // The old stream goes before the new format is even checked, so a start that fails further on
    // leaves the channel without a stream.
    streams_[slot].reset();
  }
  if (Status st = check_capture_format(config.format); !st) return std::move(st).error();
  auto state = CaptureState::create(tag, config, std::move(sink), deps_.data);
  if (!state) return std::move(state).error();
  auto gate = std::make_shared<ErrorGate>(deps_.data.clock, deps_.timing.error_quiet);
  // Shared because std::function needs copyable captures, which a unique_ptr is not.
  std::shared_ptr<CaptureState> shared_state = std::move(*state);
  auto stream = deps_.host->build_input_stream(
      device, config, [shared_state](const InputBuffer& b) { shared_state->on_buffer(b); },
      [gate](const std::string& description) { gate->on_error(description); });
  shared_state.reset();  // the stream's callback holds it now
  if (!stream) return std::move(stream).error().context("build input stream");
  if (Status st = (*stream)->play(); !st) {
    stream->reset();
    return std::move(st).error().context("start stream");
  }
  std::unique_ptr<InputStream> displaced;
  bool refused = false;
  {
    std::lock_guard lock(streams_mu_);
    // A stop during build or play found the slot empty and had nothing to take; this check keeps a
    // rebind's stream from outliving it. The slot is occupied here only if another start filled it
    // in the meantime, and that stream is then released after the lock is dropped.
    if (epoch_is(epoch)) {
      displaced = std::move(streams_[slot]);
      streams_[slot] = std::move(*stream);
    } else {
      refused = true;
    }
  }
  displaced.reset();
  if (refused) {
    stream->reset();
    return Error("capture stopped");
  }
  return {};
}

void Capture::clear_loopback_device(Epoch epoch) {
  std::lock_guard lock(device_mu_);
  if (epoch_is(epoch)) loopback_.reset();
}

void Capture::stop_all() {
  loopback_epoch_.fetch_add(1);
  clear_loopback_device();
  std::vector<std::unique_ptr<InputStream>> taken;
  {
    std::lock_guard lock(streams_mu_);
    for (auto& s : streams_) {
      // Moving out leaves the slot null, so running() turns false before the release has happened.
      if (s) taken.push_back(std::move(s));
    }
  }
  release_later(std::move(taken));
}

void Capture::stop_tag(SpeakerTag tag) {
  // A microphone stop leaves the epoch alone, so a pending system-audio rebind stays valid.
  if (tag == SpeakerTag::Others) {
    loopback_epoch_.fetch_add(1);
    clear_loopback_device();
  }
  remove_stream(tag);
}

void Capture::remove_stream(SpeakerTag tag, Epoch epoch) {
  std::vector<std::unique_ptr<InputStream>> taken;
  {
    std::lock_guard lock(streams_mu_);
    auto& s = streams_[tag_index(tag)];
    // With an epoch given, a stream installed by a later start_channel() stays in its slot.
    if (s && epoch_is(epoch)) taken.push_back(std::move(s));
  }
  release_later(std::move(taken));
}

// Destroying a stream waits for its callbacks to end, so it is done away from the caller. The
// count rises before the thread exists; a wait_released() after the stop therefore cannot miss it.
void Capture::release_later(std::vector<std::unique_ptr<InputStream>> streams) {
  if (streams.empty()) return;
  {
    std::lock_guard lock(release_mu_);
    ++releasing_;
  }
  auto done = [this] {
    // Notifying under the lock keeps the destructor's wait from returning, and the condition
    // variable from being destroyed, before the notify is done.
    std::lock_guard lock(release_mu_);
    if (--releasing_ == 0) release_cv_.notify_all();
  };
  // Shared ownership keeps the streams reachable for the catch block when the thread cannot be
  // created.
  auto shared = std::make_shared<std::vector<std::unique_ptr<InputStream>>>(std::move(streams));
  try {
    std::thread([shared, done] {
      for (auto& s : *shared) s.reset();
      done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: release here.
    for (auto& s : *shared) s.reset();
    done();
  }
}

void Capture::wait_released() {
  std::unique_lock lock(release_mu_);
  release_cv_.wait(lock, [&] { return releasing_ == 0; });
}

std::optional<std::string> Capture::capture_error(SpeakerTag tag) const {
  std::lock_guard lock(errors_mu_);
  return errors_[tag_index(tag)];
}

void Capture::set_capture_error(SpeakerTag tag, std::string message) {
  std::lock_guard lock(errors_mu_);
  errors_[tag_index(tag)] = std::move(message);
}

void Capture::clear_capture_error(SpeakerTag tag) {
  std::lock_guard lock(errors_mu_);
  errors_[tag_index(tag)].reset();
}

// Devices without a readable name are left out instead of appearing as empty text; equal names are
// not merged.
std::vector<std::string> Capture::list_input_devices() {
  std::vector<std::string> names;
  auto all = deps_.host->devices();
  if (!all) return names;
  for (const DevicePtr& d : *all) {
    if (!d->supports_input()) continue;
    if (auto name = d->name()) names.push_back(std::move(*name));
  }
  return names;
}

bool Capture::running(SpeakerTag tag) const {
  std::lock_guard lock(streams_mu_);
  return streams_[tag_index(tag)] != nullptr;
}

std::optional<std::string> Capture::loopback_device() const {
  std::lock_guard lock(device_mu_);
  if (!loopback_) return std::nullopt;
  return loopback_->device;
}

LevelSinkRef Capture::loopback_sink() const {
  std::lock_guard lock(sink_mu_);
  return loopback_sink_;
}

// The object is never deleted, so its destructor does not run at process exit. The echo setting is
// read once, on the first call.
Capture& process_capture() {
  static Capture* capture = [] {
    DataPathDeps data;
    data.aec_enabled = aec::enabled();
    return new Capture(CaptureDeps{platform_host(), std::move(data), CaptureTiming{}});
  }();
  return *capture;
}

}  // namespace orvelle::audio
