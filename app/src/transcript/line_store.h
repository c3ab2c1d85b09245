// Writes of transcript lines to the session store. Nobody waits for them, but they go out one
// after another in the order they were made: a save or delete never overtakes an earlier one of
// the same line, and lines reach the store (whose reads keep the order of first insertion) in
// the order they were written. A save still waiting is replaced by a later save of the same line
// (each carries the whole line), keeping its place. The outcome of every save goes to the save
// listener; nothing is retried.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "core_client/core_client.h"
#include "core_client/records.h"

namespace parlivo {

class LineStore {
 public:
  explicit LineStore(CoreClient& core);
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  // The whole line; its channel and sentence index name it.
  void save(qint64 sessionId, HistoryRow line);
  void remove(qint64 sessionId, SpeakerTag tag, qint32 sentenceIndex);

  // Lines whose writes have not all finished.
  int busyLines() const;

  // Hears each save's outcome: none for success, else the core's message. Called on the GUI
  // thread, never after the store is gone.
  using SaveListener = std::function<void(const std::optional<QString>& error)>;
  void setSaveListener(SaveListener listener);

 private:
  struct Op {
    bool remove = false;
    HistoryRow line;
  };
  using Key = std::tuple<qint64, int, qint32>;
  // Shared with the writes in flight, which may outlive the store; the client it holds keeps
  // the binding alive until they finish.
  struct State {
    explicit State(CoreClient c) : core(std::move(c)) {}
    CoreClient core;
    std::map<Key, std::deque<Op>> queues;  // per line, oldest first
    std::deque<Key> order;                 // one entry per queued write, oldest first
    std::optional<Key> inFlight;           // the line whose oldest write is under way
    SaveListener onSaved;                  // cleared when the store goes
  };
  void push(const Key& key, Op op);

  std::shared_ptr<State> state_;
};

}  // namespace parlivo
