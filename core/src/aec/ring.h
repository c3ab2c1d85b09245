// The echo rings: the newest second of 16 kHz system audio (the echo reference) and of microphone
// audio, shared between the two capture threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvelle::aec {

inline constexpr size_t kRingSamples = 16000;
inline constexpr int64_t kSampleNs = 62500;  // one sample at 16 kHz
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// A ring of kRingSamples floats with a write position, a fill count and the end time of the newest
// block. Thread-safe: every member takes the ring's own lock for the copy or append only.
class Ring {
 public:
  Ring() : ring_(kRingSamples, 0.0f) {}

  // Appends samples; an empty input changes nothing.
  void push(std::span<const float> samples);
  // Appends samples and sets the end time (ns of the capture clock); an empty input changes nothing.
  void push(std::span<const float> samples, int64_t end_ns);

  int64_t end_ns() const;
  size_t fill() const;
  // Copies the newest n samples, oldest first; false (nothing copied) while fewer were written.
  bool copy_newest(size_t n, float* out) const;

  // The ring as seen under its lock, for reading the end time and copying in one step.
  class View {
   public:
    int64_t end_ns() const { return r_.end_; }
    size_t fill() const { return r_.fill_; }
    bool copy_newest(size_t n, float* out) const { return r_.copy_newest_locked(n, out); }

   private:
    friend class Ring;
    explicit View(const Ring& r) : r_(r) {}
    const Ring& r_;
  };
  template <class F>
  auto locked(F&& f) const {
    std::lock_guard lock(mu_);
    return f(View(*this));
  }

 private:
  void push_locked(std::span<const float> samples);
  bool copy_newest_locked(size_t n, float* out) const;

  mutable std::mutex mu_;
  std::vector<float> ring_;
  size_t write_ = 0;
  size_t fill_ = 0;
  int64_t end_ = kNoTime;
};

// The reference ring (system audio, end time set by every push) and the microphone ring (before
// echo cancellation; its end time is never set).
struct Rings {
  Ring reference;
  Ring mic;
};

// The process's rings, created on first use and never cleared.
std::shared_ptr<Rings> process_rings();

}  // namespace orvelle::aec
