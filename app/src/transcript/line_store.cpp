#include "transcript/line_store.h"

#include <deque>
#include <exception>

namespace parlivo {

LineStore::LineStore(CoreClient& core) : state_(std::make_shared<State>(core)) {}

LineStore::~LineStore() { state_->onSaved = nullptr; }

void LineStore::setSaveListener(SaveListener listener) { state_->onSaved = std::move(listener); }

int LineStore::busyLines() const { return int(state_->queues.size()); }

void LineStore::save(qint64 sessionId, HistoryRow line) {
  const Key key{sessionId, int(line.source), line.sentenceIndex};
  push(key, Op{false, std::move(line)});
}

void LineStore::remove(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex) {
  push({sessionId, int(tag), sentenceIndex}, Op{true, {}});
}

void LineStore::push(const Key& key, Op op) {
  State& st = *state_;
  auto& queue = st.queues[key];
  // The newest write of this line has not gone out yet: a save there is superseded in place.
  const bool backWaiting = !queue.empty() && (queue.size() >= 2 || st.inFlight != key);
  if (backWaiting && !queue.back().remove && !op.remove) {
    op.line = savedOver(queue.back().line, std::move(op.line));
    queue.back() = std::move(op);
    return;
  }
  queue.push_back(std::move(op));
  st.order.push_back(key);
  if (st.inFlight || st.order.size() > 1) return;

  // Nothing under way: drain. The state outlives the store while writes are in flight.
  [](std::shared_ptr<State> st) -> QCoro::Task<> {
    while (!st->order.empty()) {
      const Key k = st->order.front();
      auto it = st->queues.find(k);
      if (it == st->queues.end() || it->second.empty()) {
        st->order.pop_front();
        continue;
      }
      st->inFlight = k;
      const Op op = it->second.front();
      const auto [sessionId, tag, index] = k;
      try {
        if (op.remove) {
          co_await st->core.deleteTranscript(sessionId, SpeakerTag(tag), index);
        } else {
          co_await st->core.saveTranscript(sessionId, op.line);
          if (st->onSaved) st->onSaved(std::nullopt);
        }
      } catch (const std::exception& e) {
        // The entry stays in memory as it is; a failed save is told, a failed delete is not.
        if (!op.remove && st->onSaved) st->onSaved(QString::fromUtf8(e.what()));
      }
      st->inFlight.reset();
      st->order.pop_front();
      it = st->queues.find(k);
      if (it != st->queues.end()) {
        it->second.pop_front();
        if (it->second.empty()) st->queues.erase(it);
      }
    }
  }(state_);
}

}  // namespace parlivo
