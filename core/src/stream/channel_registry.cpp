#include "stream/channel_registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace orvelle::stream {

namespace {

struct ChannelState {
  std::optional<AudioSender> audio;
  std::optional<StopSender> stop;
  uint64_t generation = 0;  // 0: no session owns the channel
  std::vector<uint8_t> preroll;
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
    preroll.swap(ch.preroll);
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
  std::vector<uint8_t>& pre = ch.preroll;
  if (chunk.size() >= kPrerollBytes) {
    pre.assign(chunk.end() - static_cast<ptrdiff_t>(kPrerollBytes), chunk.end());
    return;
  }
  if (pre.capacity() < kPrerollBytes) pre.reserve(kPrerollBytes + chunk.size());
  pre.insert(pre.end(), chunk.begin(), chunk.end());
  if (pre.size() > kPrerollBytes) {
    const size_t drop = pre.size() - kPrerollBytes;
    std::memmove(pre.data(), pre.data() + drop, kPrerollBytes);
    pre.resize(kPrerollBytes);
  }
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
  std::vector<uint8_t> dropped;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ChannelState& ch = r.channels[tag_index(tag)];
  if (ch.stop) ch.stop->send(StopRequest{});
  dropped.swap(ch.preroll);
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
  return r.channels[tag_index(tag)].preroll;
}

}  // namespace orvelle::stream
