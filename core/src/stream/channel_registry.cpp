#include "stream/channel_registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace orvelle::stream {

namespace {

// The newest kPrerollBytes of a channel's audio. Bytes before `head` are spent; they are dropped
// once there are as many as the pre-roll holds, so that a chunk costs a copy of itself.
struct Preroll {
  std::vector<uint8_t> bytes;
  size_t head = 0;

  void append(const std::vector<uint8_t>& chunk) {
    if (chunk.size() >= kPrerollBytes) {
      bytes.assign(chunk.end() - static_cast<ptrdiff_t>(kPrerollBytes), chunk.end());
      head = 0;
      return;
    }
    if (head >= kPrerollBytes) {
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(head));
      head = 0;
    }
    if (bytes.capacity() < 2 * kPrerollBytes) bytes.reserve(2 * kPrerollBytes);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    if (bytes.size() - head > kPrerollBytes) head = bytes.size() - kPrerollBytes;
  }
  // The held bytes, oldest first; the pre-roll is left empty.
  std::vector<uint8_t> take() {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(head));
    head = 0;
    return std::exchange(bytes, {});
  }
  std::vector<uint8_t> copy() const { return {bytes.begin() + static_cast<ptrdiff_t>(head), bytes.end()}; }
};

struct ChannelState {
  std::optional<AudioSender> audio;
  std::optional<StopSender> stop;
  uint64_t generation = 0;  // 0: no session owns the channel
  Preroll preroll;
  uint64_t next_at = 0;  // the clock place after the newest chunk fed (the pre-roll's end)
};

struct Registry {
  std::mutex mu;
  std::array<ChannelState, 2> channels;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: capture threads may outlive main
  return *r;
}

std::atomic<uint64_t> next_generation{1};

}  // namespace

ChannelClaim setup_channels(SpeakerTag tag) {
  const uint64_t gen = next_generation.fetch_add(1);
  auto [audio_tx, audio_rx] = make_queue<AudioChunk>();
  auto [stop_tx, stop_rx] = make_queue<StopRequest>();

  // The old senders are closed after the lock is released.
  std::optional<AudioSender> old_audio;
  std::optional<StopSender> old_stop;
  std::vector<uint8_t> preroll;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    ChannelState& ch = r.channels[tag_index(tag)];
    preroll = ch.preroll.take();
    // The pieces are placed back from the newest chunk's end.
    const uint64_t preroll_at = ch.next_at - std::min<uint64_t>(ch.next_at, preroll.size() / 2);
    for (size_t at = 0; at < preroll.size(); at += kPrerollPieceBytes) {
      const size_t n = std::min(kPrerollPieceBytes, preroll.size() - at);
      audio_tx.send(AudioChunk{std::vector<uint8_t>(preroll.begin() + static_cast<ptrdiff_t>(at),
                                                    preroll.begin() + static_cast<ptrdiff_t>(at + n)),
                               preroll_at + at / 2});
    }
    old_audio = std::exchange(ch.audio, std::move(audio_tx));
    old_stop = std::exchange(ch.stop, std::move(stop_tx));
    ch.generation = gen;
  }
  return ChannelClaim{std::move(audio_rx), std::move(stop_rx), gen};
}

void teardown_channels(SpeakerTag tag, uint64_t generation) {
  std::optional<AudioSender> old_audio;
  std::optional<StopSender> old_stop;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ChannelState& ch = r.channels[tag_index(tag)];
  if (ch.generation != generation || generation == 0) return;
  old_audio = std::move(ch.audio);
  old_stop = std::move(ch.stop);
  ch.audio.reset();
  ch.stop.reset();
  ch.generation = 0;
  // old_* close their queues when they go out of scope, after the lock (declared before it).
}

namespace {

void feed_locked(ChannelState& ch, std::vector<uint8_t> chunk, uint64_t at) {
  ch.next_at = at + chunk.size() / 2;
  if (ch.audio) ch.audio->send(AudioChunk{chunk, at});
  ch.preroll.append(chunk);
}

}  // namespace

void feed_audio(SpeakerTag tag, std::vector<uint8_t> chunk, uint64_t at) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  feed_locked(r.channels[tag_index(tag)], std::move(chunk), at);
}

void feed_audio(SpeakerTag tag, std::vector<uint8_t> chunk) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ChannelState& ch = r.channels[tag_index(tag)];
  feed_locked(ch, std::move(chunk), ch.next_at);
}

void stop(SpeakerTag tag) {
  Preroll dropped;  // freed after the lock (declared before it)
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ChannelState& ch = r.channels[tag_index(tag)];
  if (ch.stop) ch.stop->send(StopRequest{});
  std::swap(dropped, ch.preroll);
}

void stop_all() {
  for (SpeakerTag t : kAllTags) stop(t);
}

uint64_t current_generation(SpeakerTag tag) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.channels[tag_index(tag)].generation;
}

std::vector<uint8_t> preroll_snapshot(SpeakerTag tag) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.channels[tag_index(tag)].preroll.copy();
}

}  // namespace orvelle::stream
