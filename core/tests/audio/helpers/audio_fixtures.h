// Helpers of the capture tests: a level sink that records, hand-offs that record, a clock the test
// moves, device specs and generated signals.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/data_path.h"
#include "audio/level.h"
#include "support/fake_host.h"
#include "wait.h"

namespace orvelle::test {

using namespace std::chrono_literals;
using audio::AudioLevel;

// What a level sink received, and whether its last reference is gone (the stream ended).
class SinkLog {
 public:
  // Notifying while the lock is held lets a waiter either see the new entry in its predicate or be
  // asleep already, so no wake-up is lost.
  void add(const AudioLevel& l) {
    std::lock_guard lock(mu_);
    levels_.push_back(l);
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Hands out a copy, so a test can walk the levels while the stream's thread goes on adding.
  std::vector<AudioLevel> levels() const {
    std::lock_guard lock(mu_);
    return levels_;
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return levels_.size();
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  // Waits for at least n levels, so a burst that overshoots still counts. A count already reached
  // returns at once, and on time-out the result is the predicate's last value.
  bool wait_count(size_t n, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return levels_.size() >= n; });
  }
  bool wait_ended(std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  // Both are mutable because the const readers and waits must lock them too.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<AudioLevel> levels_;
  bool ended_ = false;
};

// The destructor is the end signal: it runs when the last shared reference to the sink goes, which
// is why the log lives in an object of its own that outlasts the sink.
class RecordingSink : public audio::LevelSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  ~RecordingSink() override { log_->end(); }
  void add(const AudioLevel& l) override { log_->add(l); }

 private:
  std::shared_ptr<SinkLog> log_;
};

struct TestSink {
  audio::LevelSinkRef ref;
  std::shared_ptr<SinkLog> log;
};

// The returned ref counts as a reference as well: wait_ended() can't succeed until the test has
// moved or reset it and the stream has dropped its own.
inline TestSink make_sink() {
  auto log = std::make_shared<SinkLog>();
  return {std::make_shared<RecordingSink>(log), log};
}

// What reached recognition and speaker recognition.
class Fed {
 public:
  struct Chunk {
    SpeakerTag tag;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;  // the place on the session clock (samples)
  };
  struct Diar {
    SpeakerTag tag;
    std::vector<float> samples;
    uint64_t at = 0;
  };

  // Both hand-offs capture `this`, so the Fed must stay at its address and outlive whatever holds
  // them. They lock the same mutex as the readers, so they may be called from another thread.
  audio::Outputs outputs() {
    return {[this](SpeakerTag t, std::vector<uint8_t> b, uint64_t at) {
              std::lock_guard lock(mu_);
              chunks_.push_back({t, std::move(b), at});
            },
            [this](SpeakerTag t, std::span<const float> s, uint64_t at) {
              std::lock_guard lock(mu_);
              // The span only borrows its samples, so they are copied here; the PCM bytes above
              // arrive by value and can be moved.
              diar_.push_back({t, {s.begin(), s.end()}, at});
            }};
  }
  std::vector<Chunk> chunks() const {
    std::lock_guard lock(mu_);
    return chunks_;
  }
  std::vector<Diar> diar() const {
    std::lock_guard lock(mu_);
    return diar_;
  }
  size_t chunk_count() const {
    std::lock_guard lock(mu_);
    return chunks_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Chunk> chunks_;
  std::vector<Diar> diar_;
};

// A steady clock the test moves by hand.
class ManualClock {
 public:
  // The returned function reads this object at every call, so time moved later by advance() is
  // seen at once, and the clock must outlive its users.
  audio::SteadyClock fn() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load())); };
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // Starts at 10^12 ns, that is 1000 s, so the time is not zero at the start. Atomic, since the
  // test may advance it while another thread reads it.
  std::atomic<int64_t> ns_{1'000'000'000'000};
};

inline audio::StreamConfig config(audio::SampleFormat f, uint32_t rate, uint16_t channels) {
  return {channels, rate, f};
}

inline audio::FakeDeviceSpec input_device(std::string id, std::string name, audio::StreamConfig c) {
  audio::FakeDeviceSpec s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.input = true;
  s.input_config = c;
  // The list of supported configurations holds just the default one.
  s.input_configs = std::vector<audio::StreamConfig>{c};
  return s;
}

inline audio::FakeDeviceSpec output_device(std::string id, std::string name, audio::StreamConfig c) {
  audio::FakeDeviceSpec s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.output = true;
  s.output_config = c;
  return s;
}

// n frames of a sine on every channel.
inline std::vector<float> sine(double freq, uint32_t rate, size_t frames, double amp = 0.5, uint16_t channels = 1,
                               size_t start_frame = 0) {
  // Samples are interleaved: with 2 channels, frame 3 fills v[6] and v[7] with the same value. To
  // continue a tone without a jump in phase, pass the frames made so far as start_frame, e.g. 320
  // for the second block of 320.
  std::vector<float> v(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const auto x =
        static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i + start_frame) / rate));
    for (uint16_t c = 0; c < channels; ++c) v[i * channels + c] = x;
  }
  return v;
}

// Sums in double, so long signals don't lose small squares. An empty span gives 0 instead of a
// division by zero.
inline float rms(std::span<const float> v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return v.empty() ? 0.0f : static_cast<float>(std::sqrt(s / static_cast<double>(v.size())));
}

// PCM16 bytes back to floats (sample / 32767).
inline std::vector<float> pcm_to_float(const std::vector<uint8_t>& b) {
  std::vector<float> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) {
    // Low byte first: FF 7F becomes 0x7FFF = 32767, so 1.0, while 00 80 becomes -32768, slightly
    // below -1.0. The cast through uint16_t brings the sign back. An odd last byte is ignored, as
    // the size is halved.
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    v[i] = static_cast<float>(s) / 32767.0f;
  }
  return v;
}

}  // namespace orvelle::test
