/*
 * Takes a microphone recording by polling. The stream's callback converts each buffer to mono at
 * the target rate and appends it to a SampleBuffer, while record_seconds() sleeps and looks at its
 * size until enough has come or the deadline passes. The stream is then released before the result
 * is read.
 */
#include "audio/recorder.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "common/diag.h"
#include "resample/convert.h"
#include "resample/resampler.h"

namespace orvelle::audio {
namespace {

// Shared by the caller and the recorder's data callback, each holding the lock briefly.
struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;
};

// Held by the data callback, touched by the layer's thread only.
struct RecorderState {
  resample::Resampler16k resampler;
  std::shared_ptr<SampleBuffer> buffer;
  uint16_t channels;
  // Kept between buffers so that its capacity is reused.
  std::vector<float> f32;

  void on_buffer(const InputBuffer& b) {
    f32.clear();
    std::visit([&](const auto& s) { resample::append_f32(s, f32); }, b.samples);
    const std::vector<float> mono = resample::downmix_to_mono(f32, channels);
    std::vector<float> out;
    if (!resampler.process(mono, out)) return;
    // Taken only after the conversion, so the polling caller is not held up by resampling.
    std::lock_guard lock(buffer->mu);
    buffer->samples.insert(buffer->samples.end(), out.begin(), out.end());
  }
};

}  // namespace

Result<std::vector<float>> record_seconds(Host& host, uint32_t seconds, const RecordTiming& timing) {
  // 0 becomes 1 and 45 becomes 30; 30 seconds make a target of 480,000 samples.
  const uint32_t n = seconds == 0 ? 1 : std::min(seconds, kMaxRecordSeconds);
  const size_t target = static_cast<size_t>(n) * resample::kTargetRate;

  DevicePtr device = host.default_input_device();
  if (!device) return Error("no default input device available");
  auto config = device->default_input_config();
  if (!config) return std::move(config).error().context("query input config");

  auto buffer = std::make_shared<SampleBuffer>();
  buffer->samples.reserve(target);
  if (Status st = check_capture_format(config->format); !st) return std::move(st).error();
  auto resampler = resample::Resampler16k::create(config->sample_rate);
  if (!resampler) return std::move(resampler).error();
  auto state = std::make_shared<RecorderState>(RecorderState{std::move(*resampler), buffer, config->channels, {}});

  auto stream = host.build_input_stream(
      *device, *config, [state](const InputBuffer& b) { state->on_buffer(b); },
      [](const std::string& description) { diag("record error: " + description); });
  // Leaves the callback as the state's owner, so it goes away with the stream.
  state.reset();
  if (!stream) return std::move(stream).error().context("build recorder stream");
  if (Status st = (*stream)->play(); !st) {
    stream->reset();
    return std::move(st).error().context("start recorder");
  }

  // With the default timing a request for 5 seconds gives up after 7; the extra two leave room for
  // a slow start.
  const auto deadline = std::chrono::steady_clock::now() + timing.second * (n + 2);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(buffer->mu);
      if (buffer->samples.size() >= target) break;
    }
    std::this_thread::sleep_for(timing.poll);
  }
  // Done without buffer->mu: releasing a PulseAudio stream waits for its loop thread, which may
  // itself be waiting for that mutex in on_buffer().
  stream->reset();

  std::lock_guard lock(buffer->mu);
  return buffer->samples;
}

Result<std::vector<float>> record_seconds(uint32_t seconds) { return record_seconds(*platform_host(), seconds); }

}  // namespace orvelle::audio
