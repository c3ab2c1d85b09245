#include "diarize/service.h"

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diarize/diarizer_thread.h"
#include "diarize/msg.h"

namespace orvelle::diarize {
namespace {

// The senders of the running threads, one slot per channel.
struct TxRegistry {
  std::mutex mu;
  std::array<std::optional<MsgChannel::Sender>, 2> slots;
};

// Audio fed per channel and not yet sent to its thread: samples that follow one another on the
// session clock, the first at `at`.
struct Pending {
  std::vector<float> samples;
  uint64_t at = 0;
  uint64_t end() const { return at + samples.size(); }
};

struct AudioBuffers {
  std::mutex mu;
  std::array<Pending, 2> pending;
};

std::atomic<TxRegistry*> g_tx{nullptr};

TxRegistry& tx() {
  static TxRegistry* r = [] {
    auto* p = new TxRegistry();  // lives for the process
    g_tx.store(p, std::memory_order_release);
    return p;
  }();
  return *r;
}

// The registry when some call has created it, without creating it.
TxRegistry* tx_if_created() { return g_tx.load(std::memory_order_acquire); }

AudioBuffers& audio() {
  static auto* a = new AudioBuffers();  // lives for the process
  return *a;
}

std::optional<MsgChannel::Sender> sender_of(SpeakerTag tag) {
  TxRegistry* r = tx_if_created();
  if (r == nullptr) return std::nullopt;
  std::lock_guard lock(r->mu);
  return r->slots[tag_index(tag)];
}

// Sends a request carrying a one-shot reply and waits for the answer. The copy of the sender is
// kept until the answer (or the time-out), so the thread lives at least that long.
template <class T, class Make>
std::optional<T> ask(SpeakerTag tag, bool flush, std::chrono::milliseconds timeout, Make make) {
  if (flush) flush_audio(tag);
  std::optional<MsgChannel::Sender> sender = sender_of(tag);
  if (!sender) return std::nullopt;
  auto [reply, answer] = OneShot<T>::make();
  if (!sender->send(make(std::move(reply)))) return std::nullopt;
  return answer.wait_for(timeout);
}

}  // namespace

Status start(SpeakerTag tag, EventPost post, ThreadDeps deps) {
  auto [sender, receiver] = MsgChannel::make();
  {
    std::lock_guard lock(audio().mu);
    audio().pending[tag_index(tag)] = {};
  }
  std::optional<MsgChannel::Sender> older;
  {
    TxRegistry& r = tx();
    std::lock_guard lock(r.mu);
    older = std::exchange(r.slots[tag_index(tag)], sender);
  }
  older.reset();  // the older thread drains its queue and ends
  try {
    std::thread(run_diarizer_thread, std::move(receiver), std::move(post), std::move(deps)).detach();
  } catch (const std::system_error& e) {
    {
      TxRegistry& r = tx();
      std::lock_guard lock(r.mu);
      // Only our own entry goes; a later start may have replaced it already.
      auto& slot = r.slots[tag_index(tag)];
      if (slot && slot->same_channel(sender)) slot.reset();
    }
    return Error(e.what()).context("start diarizer thread");
  }
  return {};
}

namespace {

// Sends the pending samples as one batch; the next batch begins at `next_at`.
void send_pending(SpeakerTag tag, Pending& p, uint64_t next_at) {
  if (!p.samples.empty()) send_audio(tag, std::exchange(p.samples, {}), p.at);
  p.at = next_at;
}

void feed_locked(SpeakerTag tag, std::span<const float> samples, uint64_t at) {
  Pending& p = audio().pending[tag_index(tag)];
  // A batch holds one stretch of the clock.
  if (at != p.end()) send_pending(tag, p, at);
  p.samples.insert(p.samples.end(), samples.begin(), samples.end());
  if (p.samples.size() >= kFeedBatchSamples) send_pending(tag, p, p.end());
}

}  // namespace

// The audio lock is held through the send, so that batches taken by different threads reach
// the thread in the order they were fed.
void feed(SpeakerTag tag, std::span<const float> samples, uint64_t at) {
  std::lock_guard lock(audio().mu);
  feed_locked(tag, samples, at);
}

void feed(SpeakerTag tag, std::span<const float> samples) {
  std::lock_guard lock(audio().mu);
  feed_locked(tag, samples, audio().pending[tag_index(tag)].end());
}

void send_audio(SpeakerTag tag, std::vector<float> samples, uint64_t at) {
  TxRegistry* r = tx_if_created();
  if (r == nullptr) return;
  std::lock_guard lock(r->mu);
  if (auto& slot = r->slots[tag_index(tag)]) slot->send(msg::Audio{std::move(samples), at});
}

void flush_audio(SpeakerTag tag) {
  std::lock_guard lock(audio().mu);
  Pending& p = audio().pending[tag_index(tag)];
  send_pending(tag, p, p.end());
}

void stop(SpeakerTag tag) {
  flush_audio(tag);
  std::optional<MsgChannel::Sender> sender;
  if (TxRegistry* r = tx_if_created()) {
    std::lock_guard lock(r->mu);
    sender = std::exchange(r->slots[tag_index(tag)], std::nullopt);
    if (sender) sender->send(msg::Stop{});
  }
}

bool running(SpeakerTag tag) { return sender_of(tag).has_value(); }

void reload_roster_all() {
  TxRegistry* r = tx_if_created();
  if (r == nullptr) return;
  std::lock_guard lock(r->mu);
  for (auto& slot : r->slots) {
    if (slot) slot->send(msg::ReloadRoster{});
  }
}

void enroll_live(SpeakerTag tag, std::string label, std::string name) {
  if (auto sender = sender_of(tag)) sender->send(msg::Enroll{std::move(label), std::move(name)});
}

std::optional<std::vector<float>> embed_range(SpeakerTag tag, int32_t start_ms, int32_t end_ms,
                                              std::chrono::milliseconds timeout) {
  auto answer = ask<std::optional<std::vector<float>>>(tag, true, timeout, [&](auto reply) {
    return Msg(msg::EmbedRange{start_ms, end_ms, std::move(reply)});
  });
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<Identity> identify_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms,
                                       std::chrono::milliseconds timeout) {
  auto answer = ask<std::optional<Identity>>(tag, true, timeout, [&](auto reply) {
    return Msg(msg::IdentifyRange{start_ms, end_ms, std::move(reply)});
  });
  return answer ? std::move(*answer) : std::nullopt;
}

std::vector<MergePair> take_merges(SpeakerTag tag, std::chrono::milliseconds timeout) {
  auto answer = ask<std::vector<MergePair>>(tag, false, timeout,
                                            [&](auto reply) { return Msg(msg::TakeMerges{std::move(reply)}); });
  return answer ? std::move(*answer) : std::vector<MergePair>{};
}

std::vector<offline::FinalSegment> diarize_window(SpeakerTag tag, int32_t start_ms, int32_t end_ms,
                                                  std::chrono::milliseconds timeout) {
  auto answer = ask<std::vector<offline::FinalSegment>>(tag, true, timeout, [&](auto reply) {
    return Msg(msg::DiarizeWindow{start_ms, end_ms, std::move(reply)});
  });
  return answer ? std::move(*answer) : std::vector<offline::FinalSegment>{};
}

bool enroll_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms, std::string name,
                  std::chrono::milliseconds timeout) {
  auto answer = ask<bool>(tag, true, timeout, [&](auto reply) {
    return Msg(msg::EnrollRange{start_ms, end_ms, std::move(name), std::move(reply)});
  });
  return answer.value_or(false);
}

}  // namespace orvelle::diarize
