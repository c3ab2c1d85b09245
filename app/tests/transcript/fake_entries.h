// Entries for a part of the transcript on its own: a plain list that counts what the part
// stored and how often it told the listeners.
#pragma once

#include <algorithm>
#include <vector>

#include "transcript/entry_access.h"

namespace parlivo::testing {

// Keeps the entries in one vector in the order they were added and answers lookups by walking it,
// so a part can run with no transcript around it. Creating, appending and detaching change that
// vector, while saving only pushes the pointer into a second one. Both vectors share the entries,
// so a change made after a save shows in stored too.
class FakeEntries final : public EntryAccess {
 public:
  const std::vector<EntryRef>& entries() const override { return list; }
  EntryRef find(SpeakerTag tag, qint64 seq) const override {
    for (const EntryRef& e : list)
      if (e->speaker == tag && e->seq == seq) return e;
    return nullptr;
  }
  // Compares pointers: another entry with the same speaker and number is not contained.
  bool contains(const EntryRef& entry) const override {
    return std::find(list.begin(), list.end(), entry) != list.end();
  }
  EntryRef entryAt(SpeakerTag tag, qint64 seq) override {
    if (EntryRef e = find(tag, seq)) return e;
    auto e = std::make_shared<TranscriptEntry>();
    e->speaker = tag;
    e->seq = seq;
    list.push_back(e);
    return e;
  }
  void append(const EntryRef& entry) override { list.push_back(entry); }
  // Walks from the newest entry to the oldest, so erasing one does not move those still to be
  // visited. A negative verdict stops the walk, 0 keeps the entry and a positive one removes it.
  int detach(const std::function<int(const EntryRef&)>& decide) override {
    int removed = 0;
    for (int i = int(list.size()) - 1; i >= 0; --i) {
      const int verdict = decide(list[size_t(i)]);
      if (verdict < 0) break;
      if (verdict == 0) continue;
      list.erase(list.begin() + i);
      ++removed;
    }
    return removed;
  }
  void refreshRow(const EntryRef&) override {}
  void rowChanged(int) override {}
  void notify() override { ++notifications; }
  const std::optional<qint64>& sessionId() const override { return session; }
  void persist(const EntryRef& entry) override { stored.push_back(entry); }
  void persistWithoutName(const EntryRef& entry) override { stored.push_back(entry); }
  void deleteStored(const TranscriptEntry&) override { ++deleted; }

  std::vector<EntryRef> list;
  std::optional<qint64> session = 7;
  std::vector<EntryRef> stored;
  int notifications = 0;
  int deleted = 0;
};

}  // namespace parlivo::testing
