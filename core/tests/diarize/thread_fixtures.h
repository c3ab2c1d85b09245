// Fixtures for tests of diarizer threads: collecting a thread's events and the end of its
// stream, scripted and gated embedders, generated audio fed as capture feeds it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "diarize/logmel_embedder.h"
#include "diarize/service.h"

namespace orvelle::diarize::fixtures {

using namespace std::chrono_literals;

constexpr SpeakerTag kTag = SpeakerTag::Others;

// The events a thread posted, and whether it let go of its post (the stream's end).
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DiarEvent> events;
  bool ended = false;

  bool wait_end() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return ended; });
  }
  bool wait_events(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return events.size() >= n; });
  }
  std::vector<DiarEvent> get() {
    std::lock_guard lock(mu);
    return events;
  }
};

struct EndMark {
  std::shared_ptr<Collected> c;
  ~EndMark() {
    std::lock_guard lock(c->mu);
    c->ended = true;
    c->cv.notify_all();
  }
};

inline EventPost collect(const std::shared_ptr<Collected>& c) {
  auto mark = std::shared_ptr<EndMark>(new EndMark{c});  // no temporary: its end would mark the stream
  return [c, mark](const DiarEvent& e) {
    std::lock_guard lock(c->mu);
    c->events.push_back(e);
    c->cv.notify_all();
  };
}

// Gives the listed vectors in turn, then the last one again.
class ScriptedEmbedder final : public SpeakerEmbedder {
 public:
  explicit ScriptedEmbedder(std::vector<std::vector<float>> script) : script_(std::move(script)) {}
  std::vector<float> embed(std::span<const float>) override {
    const auto& v = script_[std::min(next_, script_.size() - 1)];
    ++next_;
    return v;
  }

 private:
  std::vector<std::vector<float>> script_;
  size_t next_ = 0;
};

// Blocks every embedding until released.
class GateEmbedder final : public SpeakerEmbedder {
 public:
  explicit GateEmbedder(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  std::vector<float> embed(std::span<const float>) override {
    gate_.wait();
    return {1.0f, 0.0f};
  }

 private:
  std::shared_future<void> gate_;
};

// Offline diarization that is never available (tests never reach the model download).
inline OfflineDiarize no_offline_engine() {
  return [](std::span<const float>) -> Result<std::vector<offline::FinalSegment>> {
    return Error("offline diarizer unavailable");
  };
}

inline ThreadDeps logmel_deps(std::vector<EnrolledSpeaker> roster = {}) {
  ThreadDeps d;
  d.offline_diarize = no_offline_engine();
  d.make_embedder = [] { return std::make_unique<LogMelEmbedder>(); };
  d.load_roster = [roster] { return roster; };
  return d;
}

inline ThreadDeps scripted_deps(std::vector<std::vector<float>> script, std::vector<EnrolledSpeaker> roster = {}) {
  ThreadDeps d;
  d.offline_diarize = no_offline_engine();
  d.make_embedder = [script] { return std::make_unique<ScriptedEmbedder>(script); };
  d.load_roster = [roster] { return roster; };
  return d;
}

inline std::vector<float> tone(int ms) {
  std::vector<float> out(static_cast<size_t>(ms) * 16);
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0.3f * std::sin(2.0f * 3.14159265f * 300.0f * i / 16000.0f);
  return out;
}
inline std::vector<float> quiet(int ms) { return std::vector<float>(static_cast<size_t>(ms) * 16, 0.0f); }

inline void feed_in(const std::vector<float>& audio, size_t chunk) {
  for (size_t i = 0; i < audio.size(); i += chunk) {
    feed(kTag, std::span(audio).subspan(i, std::min(chunk, audio.size() - i)));
  }
}

inline std::vector<std::pair<uint64_t, uint64_t>> times(const std::vector<DiarEvent>& events) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& e : events) out.emplace_back(e.start_ms, e.end_ms);
  return out;
}

}  // namespace orvelle::diarize::fixtures
