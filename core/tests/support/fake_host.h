// A scripted device layer for tests: devices with chosen names, configurations and failures, and
// streams whose buffers and errors the test delivers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/device.h"

namespace orvelle::audio {

using FakeSamples = std::variant<std::vector<int16_t>, std::vector<uint16_t>, std::vector<float>>;

// A buffer a fake stream delivers by itself, on a thread of its own, after `delay`.
struct ScriptedBuffer {
  FakeSamples samples;
  int64_t capture_ns = 0;
  std::chrono::milliseconds delay{0};
};

struct FakeDeviceSpec {
  std::string id;                   // how the test names the device
  std::optional<std::string> name;  // none: the device cannot be described
  bool input = false;
  bool output = false;
  Result<StreamConfig> input_config = Error("not an input device");
  Result<StreamConfig> output_config = Error("not an output device");
  Result<std::vector<StreamConfig>> input_configs = std::vector<StreamConfig>{};
  std::optional<std::string> build_error;  // build_input_stream fails with this reason
  std::optional<std::string> play_error;   // play fails with this reason
  std::vector<ScriptedBuffer> script;      // delivered once the stream plays
};

// Thread-safe. Devices are listed in the order they were added.
class FakeHost : public Host {
 public:
  FakeHost();
  ~FakeHost() override;

  void add_device(FakeDeviceSpec spec);
  // Replaces the description of the device with the same id (streams already built keep theirs).
  void update_device(FakeDeviceSpec spec);
  void set_default_input(std::optional<std::string> id);
  void set_default_output(std::optional<std::string> id);
  // The device list fails as a whole with this reason (none: it works).
  void fail_device_list(std::optional<std::string> reason);

  // Delivers one buffer to every playing stream on the device, on the caller's thread; returns
  // how many streams got it.
  size_t deliver(const std::string& id, const FakeSamples& samples, int64_t capture_ns = 0);
  // Reports a stream error to every playing stream on the device.
  size_t fail_stream(const std::string& id, const std::string& description);

  // Streams built on the device and not yet released / built in all.
  size_t live_streams(const std::string& id) const;
  size_t built_streams(const std::string& id) const;
  // Waits up to `timeout` until live_streams(id) == n.
  bool wait_live(const std::string& id, size_t n, std::chrono::milliseconds timeout) const;
  // Waits up to `timeout` until n streams on the device play.
  bool wait_playing(const std::string& id, size_t n, std::chrono::milliseconds timeout) const;

  DevicePtr default_input_device() override;
  DevicePtr default_output_device() override;
  Result<std::vector<DevicePtr>> devices() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override;

  class StreamCore;

 private:
  struct Shared;
  DevicePtr make_device(const std::string& id) const;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvelle::audio
