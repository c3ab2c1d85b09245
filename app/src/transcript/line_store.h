// Writes of transcript lines to the session store. Nobody waits for them, but the writes of one
// line (session, channel, sentence index) go out one after another in the order they were made,
// so a save or delete never overtakes an earlier one of the same line. A save waiting behind a
// write in flight is replaced by a later save of the same line (each carries the whole line).
// Failures are dropped.
#pragma once

#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "bridge/core_client.h"
#include "bridge/records.h"

namespace parlivo {

struct StoredLine {
  qint64 timeMs = 0;
  QString original;
  QString translation;
  // Absent values keep what the store holds.
  std::optional<QString> speakerId;
  std::optional<QString> speakerName;
  std::optional<QString> localLabel;
};

class LineStore {
 public:
  explicit LineStore(CoreClient& core);
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  void save(qint64 sessionId, SpeakerTag tag, qint64 seq, StoredLine line);
  void remove(qint64 sessionId, SpeakerTag tag, qint64 seq);

  // Lines whose writes have not all finished.
  int busyLines() const;

 private:
  struct Op {
    bool remove = false;
    StoredLine line;
  };
  using Key = std::tuple<qint64, int, qint64>;
  // Shared with the writes in flight, which may outlive the store; the client it holds keeps
  // the binding alive until they finish.
  struct State {
    explicit State(CoreClient c) : core(std::move(c)) {}
    CoreClient core;
    std::map<Key, std::deque<Op>> queues;  // front: the write in flight
  };
  void push(const Key& key, Op op);

  std::shared_ptr<State> state_;
};

}  // namespace parlivo
