// A capture controller over a fake device layer, with recorded hand-offs and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "audio/capture.h"
#include "audio_fixtures.h"
#include "support/fake_host.h"

namespace orvelle::test {

inline audio::StreamConfig mic_config() { return config(audio::SampleFormat::F32, 16000, 1); }
inline audio::StreamConfig speaker_config() { return config(audio::SampleFormat::F32, 48000, 2); }

class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture() {
    host_->add_device(input_device("mic", "Built-in Microphone", mic_config()));
    host_->set_default_input("mic");
  }

  std::unique_ptr<audio::Capture> make(audio::CaptureTiming timing = {}) {
    audio::DataPathDeps data;
    data.outputs = fed_.outputs();
    data.rings = std::make_shared<aec::Rings>();
    data.clock = clock_.fn();
    return std::make_unique<audio::Capture>(audio::CaptureDeps{host_, std::move(data), timing});
  }

  // One buffer of 320 samples at 16 kHz (or 960 frames of stereo at 48 kHz) with a new level.
  size_t deliver_mic(float amp = 0.25f) {
    clock_.advance(std::chrono::milliseconds(40));
    return host_->deliver("mic", std::vector<float>(320, amp));
  }
  size_t deliver_speaker(const std::string& id, float amp = 0.25f) {
    clock_.advance(std::chrono::milliseconds(40));
    return host_->deliver(id, std::vector<float>(2048 * 2, amp));
  }

  std::shared_ptr<audio::FakeHost> host_ = std::make_shared<audio::FakeHost>();
  Fed fed_;
  ManualClock clock_;
};

// Counts the lines of `text` that start with `prefix`.
inline size_t count_lines(const std::string& text, const std::string& prefix) {
  size_t n = 0, pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return n;
}

}  // namespace orvelle::test
