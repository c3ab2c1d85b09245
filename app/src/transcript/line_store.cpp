#include "transcript/line_store.h"

#include <deque>
#include <exception>

namespace parlivo {
namespace {

// Keeps what a later save leaves absent, as the store would after both saves.
void mergeInto(StoredLine& later, const StoredLine& earlier) {
  if (!later.speakerId) later.speakerId = earlier.speakerId;
  if (!later.speakerName) later.speakerName = earlier.speakerName;
  if (!later.localLabel) later.localLabel = earlier.localLabel;
}

}  // namespace

LineStore::LineStore(CoreClient& core) : state_(std::make_shared<State>(core)) {}

LineStore::~LineStore() = default;

int LineStore::busyLines() const { return int(state_->queues.size()); }

void LineStore::save(qint64 sessionId, SpeakerTag tag, qint64 seq, StoredLine line) {
  push({sessionId, int(tag), seq}, Op{false, std::move(line)});
}

void LineStore::remove(qint64 sessionId, SpeakerTag tag, qint64 seq) { push({sessionId, int(tag), seq}, Op{true, {}}); }

void LineStore::push(const Key& key, Op op) {
  auto& queue = state_->queues[key];
  // A write behind the one in flight that has not gone out yet: a save there is superseded.
  if (queue.size() >= 2 && !queue.back().remove) {
    if (!op.remove) mergeInto(op.line, queue.back().line);
    queue.back() = std::move(op);
    return;
  }
  queue.push_back(std::move(op));
  if (queue.size() > 1) return;

  // The queue was empty: drain it. The state outlives the store while writes are in flight.
  [](std::shared_ptr<State> st, Key k) -> QCoro::Task<> {
    for (;;) {
      auto it = st->queues.find(k);
      if (it == st->queues.end()) co_return;
      if (it->second.empty()) {
        st->queues.erase(it);
        co_return;
      }
      const Op op = it->second.front();
      const auto [sessionId, tag, seq] = k;
      try {
        if (op.remove) {
          co_await st->core.deleteTranscript(sessionId, SpeakerTag(tag), qint32(seq));
        } else {
          const StoredLine& l = op.line;
          co_await st->core.saveTranscript(sessionId, SpeakerTag(tag), qint32(seq), qint32(l.timeMs), l.original,
                                           l.translation, l.speakerId, l.speakerName, l.localLabel);
        }
      } catch (const std::exception&) {
        // dropped: the entry stays in memory as it is
      }
      it = st->queues.find(k);
      if (it == st->queues.end()) co_return;
      it->second.pop_front();
    }
  }(state_, key);
}

}  // namespace parlivo
