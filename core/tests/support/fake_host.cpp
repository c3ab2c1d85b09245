/*
 * Plays the part of an audio host in memory: tests register device descriptions, get devices that
 * carry a copy of them, and push buffers or errors into the streams built on those devices. Each
 * FakeStream owns a StreamCore, which the host also lists by device id, so that deliver and
 * fail_stream can reach it. Two kinds of mutex divide the state: Shared::mu guards the host's
 * tables, and each core's cb_mu_ guards its callbacks and flags. Callbacks run without mu, so a
 * slow one does not block the tables. Destroying a stream silences its core first and then takes
 * it off the list.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace orvelle::audio {

// One built stream: its callbacks, run under cb_mu_ so that release waits for a running one.
class FakeHost::StreamCore {
 public:
  StreamCore(DataCallback on_data, ErrorCallback on_error, std::vector<ScriptedBuffer> script)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), script_(std::move(script)) {}

  void start() {
    {
      std::lock_guard lock(cb_mu_);
      // A second play does nothing, so the script runs at most once. playing_ is set before the
      // thread starts, because deliver drops buffers of a stream that is not playing.
      if (playing_) return;
      playing_ = true;
    }
    if (!script_.empty()) script_thread_ = std::thread([this] { run_script(); });
  }

  bool deliver(const FakeSamples& samples, int64_t capture_ns) {
    std::lock_guard lock(cb_mu_);
    if (!playing_ || released_ || !on_data_) return false;
    InputBuffer b;
    b.capture_ns = capture_ns;
    // The span only views the caller's vector: on_data_ has to copy what it needs after the call.
    std::visit([&](const auto& v) { b.samples = std::span(v.data(), v.size()); }, samples);
    on_data_(b);
    return true;
  }

  bool playing() {
    std::lock_guard lock(cb_mu_);
    return playing_ && !released_;
  }

  bool fail(const std::string& description) {
    std::lock_guard lock(cb_mu_);
    if (!playing_ || released_ || !on_error_) return false;
    on_error_(description);
    return true;
  }

  // Once this returns, no callback runs again: taking cb_mu_ waits for a running one, and
  // released_ turns later deliveries away even from callers that still hold the core. For the same
  // reason a callback must not release its own stream, as it would wait for itself.
  void release() {
    {
      std::lock_guard lock(cb_mu_);
      released_ = true;
    }
    wake_.notify_all();
    // Joined without cb_mu_, which the script thread needs to wake up and see released_.
    if (script_thread_.joinable()) script_thread_.join();
    DataCallback d;
    ErrorCallback e;
    {
      std::lock_guard lock(cb_mu_);
      d.swap(on_data_);
      e.swap(on_error_);
    }
    // The callbacks, and what they hold, go here, outside the lock.
  }

 private:
  void run_script() {
    for (const auto& b : script_) {
      {
        std::unique_lock lock(cb_mu_);
        // True only when released_ is set, so a release cuts the delay short and ends the script.
        // Delays add up: with 10 ms and 20 ms the second buffer comes about 30 ms after the start.
        if (wake_.wait_for(lock, b.delay, [&] { return released_; })) return;
      }
      // The lock is gone here since deliver takes the same mutex; deliver checks released_ again
      // in case of a release in between.
      deliver(b.samples, b.capture_ns);
    }
  }

  std::mutex cb_mu_;
  std::condition_variable wake_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::vector<ScriptedBuffer> script_;
  std::thread script_thread_;
  bool playing_ = false;
  bool released_ = false;
};

struct FakeHost::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<FakeDeviceSpec> specs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::string> list_error;
  std::map<std::string, std::vector<std::shared_ptr<StreamCore>>> live;
  std::map<std::string, size_t> built;

  const FakeDeviceSpec* find(const std::string& id) const {
    for (const auto& s : specs) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  // Returns a copy, so the caller can run callbacks without mu and streams can come and go
  // meanwhile; the shared pointers keep each core alive.
  std::vector<std::shared_ptr<StreamCore>> live_on(const std::string& id) const {
    std::lock_guard lock(mu);
    auto it = live.find(id);
    return it == live.end() ? std::vector<std::shared_ptr<StreamCore>>{} : it->second;
  }
};

namespace {

class FakeDevice : public Device {
 public:
  explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const { return spec_.id; }
  const FakeDeviceSpec& spec() const { return spec_; }

  Result<std::string> name() const override {
    if (!spec_.name) return Error("device cannot be described");
    return *spec_.name;
  }
  bool supports_input() const override { return spec_.input; }
  bool supports_output() const override { return spec_.output; }
  Result<StreamConfig> default_input_config() const override { return spec_.input_config; }
  Result<StreamConfig> default_output_config() const override { return spec_.output_config; }
  Result<std::vector<StreamConfig>> supported_input_configs() const override { return spec_.input_configs; }

 private:
  FakeDeviceSpec spec_;
};

class FakeStream : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeHost::StreamCore> core, std::function<void()> on_release,
             std::optional<std::string> play_error)
      : core_(std::move(core)), on_release_(std::move(on_release)), play_error_(std::move(play_error)) {}
  ~FakeStream() override {
    // The release comes before the removal: when wait_live sees the stream gone, none of its
    // callbacks is running.
    core_->release();
    on_release_();
  }
  Status play() override {
    if (play_error_) return Error(*play_error_);
    core_->start();
    return {};
  }

 private:
  std::shared_ptr<FakeHost::StreamCore> core_;
  std::function<void()> on_release_;
  std::optional<std::string> play_error_;
};

}  // namespace

FakeHost::FakeHost() : shared_(std::make_shared<Shared>()) {}
FakeHost::~FakeHost() = default;

void FakeHost::add_device(FakeDeviceSpec spec) {
  std::lock_guard lock(shared_->mu);
  shared_->specs.push_back(std::move(spec));
}

void FakeHost::update_device(FakeDeviceSpec spec) {
  std::lock_guard lock(shared_->mu);
  for (auto& s : shared_->specs) {
    if (s.id == spec.id) s = std::move(spec);
  }
}

void FakeHost::set_default_input(std::optional<std::string> id) {
  std::lock_guard lock(shared_->mu);
  shared_->default_input = std::move(id);
}

void FakeHost::set_default_output(std::optional<std::string> id) {
  std::lock_guard lock(shared_->mu);
  shared_->default_output = std::move(id);
}

void FakeHost::fail_device_list(std::optional<std::string> reason) {
  std::lock_guard lock(shared_->mu);
  shared_->list_error = std::move(reason);
}

size_t FakeHost::deliver(const std::string& id, const FakeSamples& samples, int64_t capture_ns) {
  size_t n = 0;
  for (const auto& core : shared_->live_on(id)) n += core->deliver(samples, capture_ns) ? 1 : 0;
  return n;
}

size_t FakeHost::fail_stream(const std::string& id, const std::string& description) {
  size_t n = 0;
  for (const auto& core : shared_->live_on(id)) n += core->fail(description) ? 1 : 0;
  return n;
}

size_t FakeHost::live_streams(const std::string& id) const { return shared_->live_on(id).size(); }

size_t FakeHost::built_streams(const std::string& id) const {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->built.find(id);
  return it == shared_->built.end() ? 0 : it->second;
}

bool FakeHost::wait_live(const std::string& id, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->changed.wait_for(lock, timeout, [&] {
    auto it = shared_->live.find(id);
    // An exact match, not a minimum. An id without an entry counts 0, like one whose streams have
    // all gone.
    return (it == shared_->live.end() ? 0 : it->second.size()) == n;
  });
}

bool FakeHost::wait_playing(const std::string& id, size_t n, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Polls, because a stream that starts to play does not notify `changed`. The count comes before
  // the clock, so a timeout of 0 still checks once.
  while (true) {
    size_t playing = 0;
    for (const auto& core : shared_->live_on(id)) playing += core->playing() ? 1 : 0;
    if (playing == n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes no lock itself: both callers hold mu already, and locking it again would deadlock.
DevicePtr FakeHost::make_device(const std::string& id) const {
  const FakeDeviceSpec* spec = shared_->find(id);
  return spec ? std::make_shared<FakeDevice>(*spec) : nullptr;
}

DevicePtr FakeHost::default_input_device() {
  std::lock_guard lock(shared_->mu);
  return shared_->default_input ? make_device(*shared_->default_input) : nullptr;
}

DevicePtr FakeHost::default_output_device() {
  std::lock_guard lock(shared_->mu);
  return shared_->default_output ? make_device(*shared_->default_output) : nullptr;
}

Result<std::vector<DevicePtr>> FakeHost::devices() {
  std::lock_guard lock(shared_->mu);
  if (shared_->list_error) return Error(*shared_->list_error);
  std::vector<DevicePtr> out;
  for (const auto& s : shared_->specs) out.push_back(std::make_shared<FakeDevice>(s));
  return out;
}

Result<std::unique_ptr<InputStream>> FakeHost::build_input_stream(const Device& device, const StreamConfig&,
                                                                  DataCallback on_data, ErrorCallback on_error) {
  const auto* fake = dynamic_cast<const FakeDevice*>(&device);
  if (fake == nullptr) return Error("not a device of this host");
  // The device's own copy of the spec decides, so a device handed out before update_device still
  // builds by the old one.
  const FakeDeviceSpec& spec = fake->spec();
  if (spec.build_error) return Error(*spec.build_error);
  auto core = std::make_shared<StreamCore>(std::move(on_data), std::move(on_error), spec.script);
  {
    std::lock_guard lock(shared_->mu);
    shared_->live[spec.id].push_back(core);
    shared_->built[spec.id]++;
  }
  shared_->changed.notify_all();
  // Weak, so a stream may outlive the host; on_release then has nothing to update.
  std::weak_ptr<Shared> weak = shared_;
  std::string id = spec.id;
  auto on_release = [weak, id, raw = core.get()] {
    auto shared = weak.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mu);
      auto& v = shared->live[id];
      // raw serves only for comparison. FakeStream still holds the core while on_release runs, so
      // the address cannot belong to a newer one.
      v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& c) { return c.get() == raw; }), v.end());
    }
    shared->changed.notify_all();
  };
  return std::unique_ptr<InputStream>(new FakeStream(std::move(core), std::move(on_release), spec.play_error));
}

}  // namespace orvelle::audio
