// The audio device layer: the few operations capture relies on, behind one interface with one
// backend per platform (chosen by CMake) and a scripted fake for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace orvelle::audio {

// Sample formats a device may report. Capture accepts I16, U16 and F32 only.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The lower-case short name: "i16", "f32"…
std::string_view format_name(SampleFormat f);

// Capture and recording take I16, U16 and F32; any other format fails with
// "unsupported sample format: " and its name.
Status check_capture_format(SampleFormat f);

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One buffer of interleaved samples as a stream delivers it. The samples are valid only during
// the data callback.
struct InputBuffer {
  std::variant<std::span<const int16_t>, std::span<const uint16_t>, std::span<const float>> samples;
  // Capture time of the first frame: nanoseconds of the host's monotonic clock (steady_clock);
  // 0 when the layer has none.
  int64_t capture_ns = 0;

  size_t size() const {
    return std::visit([](const auto& s) { return s.size(); }, samples);
  }
};

using DataCallback = std::function<void(const InputBuffer&)>;
// Receives the layer's description of a stream error.
using ErrorCallback = std::function<void(const std::string&)>;

// A device as the layer described it when it was listed. Immutable; safe to share.
class Device {
 public:
  virtual ~Device() = default;
  // The description's name (the display name); fails when the device cannot be described.
  virtual Result<std::string> name() const = 0;
  virtual bool supports_input() const = 0;
  virtual bool supports_output() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  virtual Result<StreamConfig> default_output_config() const = 0;
  virtual Result<std::vector<StreamConfig>> supported_input_configs() const = 0;
};
using DevicePtr = std::shared_ptr<const Device>;

// A built input stream. Destroying it releases it: it stops the callbacks (none runs after the
// destructor returns) and frees them with whatever they hold. Never destroy a stream from inside
// its own callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts the callbacks.
  virtual Status play() = 0;
};

// The layer itself. Thread-safe: any thread may call any operation.
class Host {
 public:
  virtual ~Host() = default;
  virtual DevicePtr default_input_device() = 0;   // null when there is none
  virtual DevicePtr default_output_device() = 0;  // null when there is none
  virtual Result<std::vector<DevicePtr>> devices() = 0;
  // An input stream on `device`; on an output device it records what the device plays. The
  // callbacks run on the layer's own thread for this stream.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                                  DataCallback on_data, ErrorCallback on_error) = 0;
};

// The platform's layer (PulseAudio on Linux), created on first use and kept for the process.
std::shared_ptr<Host> platform_host();

}  // namespace orvelle::audio
