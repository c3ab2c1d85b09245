// What the intake, the final-sentence pipeline, the echo memory and the speaker labeller reach
// of the transcript's entries. The transcript controller implements it; tests of those parts
// hand them a fake.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "transcript/transcript_entry.h"

namespace parlivo {

class EntryAccess {
 public:
  // The entries in arrival order.
  virtual const std::vector<EntryRef>& entries() const = 0;
  // The channel's entry of that number, or none.
  virtual EntryRef find(SpeakerTag tag, qint64 seq) const = 0;
  // True while the entry is one of `entries`.
  virtual bool contains(const EntryRef& entry) const = 0;
  // The channel's entry of that number; when there is none, an empty one (not final, created
  // now) is appended and returned.
  virtual EntryRef entryAt(SpeakerTag tag, qint64 seq) = 0;
  virtual void append(const EntryRef& entry) = 0;
  // Walks the entries from the newest to the oldest; `decide` answers 1 to remove one, 0 to keep
  // it, -1 to stop the walk. Returns how many were removed.
  virtual int detach(const std::function<int(const EntryRef&)>& decide) = 0;

  // The entry's row changed (found by entry, or given by its index in `entries`).
  virtual void refreshRow(const EntryRef& entry) = 0;
  virtual void rowChanged(int row) = 0;
  // Tells the listeners.
  virtual void notify() = 0;

  // The stored session that entries go to.
  virtual const std::optional<qint64>& sessionId() const = 0;
  // Stores one entry (not awaited); nothing without a session.
  virtual void persist(const EntryRef& entry) = 0;
  // Stores a speech entry with its speaker name cleared in the store too.
  virtual void persistWithoutName(const EntryRef& entry) = 0;
  virtual void deleteStored(const TranscriptEntry& entry) = 0;

 protected:
  ~EntryAccess() = default;
};

}  // namespace parlivo
