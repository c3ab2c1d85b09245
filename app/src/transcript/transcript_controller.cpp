// The transcript model: entries, rows, storage, history, reset, tasks, and the entries that
// are not recognised speech, with the user's edits.
#include "transcript/transcript_controller.h"

#include <algorithm>

#include "async/clock.h"
#include "transcript/stored_line.h"
#include "transcript/transcript_list_model.h"

namespace parlivo {
// The parts are handed references to one another, so the members' declaration order in the header
// matters: each part comes after the ones it is given. model_ and storeHealth_ are still null
// while the parts are constructed and are set only in the body. The usage record gets a lambda
// rather than an id, so it sees whichever session is current when it asks.
TranscriptController::TranscriptController(CoreClient& core, Clock& clock, Preferences& prefs, AsrEventReaders readers,
                                           QObject* parent)
    : QObject(parent),
      clock_(clock),
      store_(core),
      usage_(clock, prefs, [this] { return sessionId_; }),
      echo_(*this, clock),
      labeller_(*this, core),
      pipeline_(*this, lines_, numbers_, echo_, labeller_, clock),
      intake_(*this, lines_, numbers_, echo_, labeller_, pipeline_, usage_, clock, std::move(readers)) {
  model_ = new TranscriptListModel(entries_, this);
  storeHealth_ = new StoreHealth(this);
  // The raw pointer outlives the listener: storeHealth_ is a child object, deleted by the QObject
  // base only after the member store_ is gone.
  store_.setSaveListener([health = storeHealth_](const std::optional<QString>& error) {
    if (error) {
      health->saveFailed(*error);
    } else {
      health->saveSucceeded();
    }
  });
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) lines_[t].taskStartedMono = clock_.monotonicMs();
}

TranscriptController::~TranscriptController() = default;

const ChannelLine* TranscriptController::lineNamed(const QString& tagName) const {
  if (tagName == QStringLiteral("selfSpeaker")) return &lines_[SpeakerTag::SelfSpeaker];
  if (tagName == QStringLiteral("others")) return &lines_[SpeakerTag::Others];
  return nullptr;
}

QString TranscriptController::partialTranslation(const QString& tagName) const {
  const ChannelLine* line = lineNamed(tagName);
  return line ? line->partialTranslation : QString();
}

QString TranscriptController::partialLabel(const QString& tagName) const {
  const ChannelLine* line = lineNamed(tagName);
  return line ? line->partialLabel.value_or(QString()) : QString();
}

bool TranscriptController::hasContent() const {
  if (!entries_.empty()) return true;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (!lines_[t].partial.isEmpty() || !lines_[t].partialTranslation.isEmpty()) return true;
  }
  return false;
}

void TranscriptController::notify() {
  // A partialStartedAt of 0 means that nothing is showing. The first call that finds a partial or
  // its translation sets the time, and later calls keep it: text that appears at 1000 and grows at
  // 1400 stays dated 1000. This runs before the signal, so listeners read the new value.
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    ChannelLine& line = lines_[t];
    const bool shown = !line.partial.isEmpty() || !line.partialTranslation.isEmpty();
    if (!shown) {
      line.partialStartedAt = 0;
    } else if (line.partialStartedAt == 0) {
      line.partialStartedAt = clock_.nowEpochMs();
    }
  }
  emit changed();
}

// --- entries

EntryRef TranscriptController::newEntry(SpeakerTag tag, qint64 seq) {
  auto e = std::make_shared<TranscriptEntry>();
  e->speaker = tag;
  e->seq = seq;
  return e;
}

void TranscriptController::append(const EntryRef& entry) {
  model_->beginAppend(1);
  entries_.push_back(entry);
  // An insert under a key already present replaces the older entry in the index, although that one
  // stays in entries_. From then on find and contains know only the newer one.
  index_.insert(indexKey(entry->speaker, entry->seq), entry);
  model_->endAppend();
}

EntryRef TranscriptController::entryAt(SpeakerTag tag, qint64 seq) {
  if (EntryRef found = index_.value(indexKey(tag, seq))) return found;
  EntryRef e = newEntry(tag, seq);
  e->createdAt = clock_.nowEpochMs();
  append(e);
  return e;
}

bool TranscriptController::contains(const EntryRef& entry) const {
  // Compares the entry itself, not just its key, so an entry that was removed does not pass for a
  // newer one with the same channel and seq.
  return entry && index_.value(indexKey(entry->speaker, entry->seq)) == entry;
}

// decide is asked from the newest entry to the oldest: a negative verdict ends the walk, 0 keeps
// the entry, and a positive one removes it. Going backwards, an erase shifts only entries already
// visited, so i stays right.
int TranscriptController::detach(const std::function<int(const EntryRef&)>& decide) {
  int removed = 0;
  for (int i = int(entries_.size()) - 1; i >= 0; --i) {
    // A copy, not a reference: the erase below drops the vector's own pointer while e is still
    // needed for its key.
    const EntryRef e = entries_[size_t(i)];
    const int verdict = decide(e);
    if (verdict < 0) break;
    if (verdict == 0) continue;
    model_->beginRemove(i);
    entries_.erase(entries_.begin() + i);
    const qint64 key = indexKey(e->speaker, e->seq);
    // The key may meanwhile belong to another entry, which must stay findable.
    if (index_.value(key) == e) index_.remove(key);
    model_->endRemove();
    ++removed;
  }
  if (removed > 0) echo_.forgetRemovedFinals();
  return removed;
}

// Does not tell the model, so callers wrap it in beginRebuild and endRebuild.
void TranscriptController::clearEntries() {
  entries_.clear();
  index_.clear();
  echo_.forgetFinals();  // every remembered final was one of them
}

void TranscriptController::detachAll(const QSet<TranscriptEntry*>& set) {
  // Edits touch recent lines: the walk from the newest ends once every one is found.
  qsizetype found = 0;
  detach([&](const EntryRef& e) {
    // Tested before the entry is looked at, so an empty set ends the walk at once. If an entry of
    // the set is no longer in the transcript, the walk goes on to the oldest line.
    if (found == set.size()) return -1;
    if (!set.contains(e.get())) return 0;
    ++found;
    return 1;
  });
}

void TranscriptController::refreshRow(const EntryRef& entry) {
  // Searches from the end, where the recent lines are; an entry that is not listed changes
  // nothing.
  for (int i = int(entries_.size()) - 1; i >= 0; --i) {
    if (entries_[size_t(i)] == entry) {
      model_->rowChanged(i);
      return;
    }
  }
}

void TranscriptController::entryChanged(const EntryRef& entry) {
  refreshRow(entry);
  notify();
}

// --- storage

void TranscriptController::persist(const EntryRef& entry) {
  if (!sessionId_ || !entry) return;
  if (auto row = stored_line::storedRow(*entry)) store_.save(*sessionId_, std::move(*row));
}

void TranscriptController::persistWithoutName(const EntryRef& entry) {
  if (!sessionId_ || !entry) return;
  auto row = stored_line::storedRow(*entry);
  if (!row) return;
  // Only the row is changed; the entry in memory is left as it is.
  row->speakerName = QString();  // an empty name clears the stored one
  store_.save(*sessionId_, std::move(*row));
}

void TranscriptController::deleteStored(const TranscriptEntry& e) {
  if (!sessionId_) return;
  if (const auto index = stored_line::storedIndex(e.seq)) store_.remove(*sessionId_, e.speaker, *index);
}

// --- history, reset, tasks

void TranscriptController::loadHistory(const QList<HistoryRow>& rows, std::optional<qint64> sessionStartedAt) {
  usage_.clear();
  model_->beginRebuild();
  clearEntries();
  labeller_.forgetNames();
  qint64 m = 0;
  entries_.reserve(size_t(rows.size()));
  for (const HistoryRow& row : rows) {
    auto e = std::make_shared<TranscriptEntry>(stored_line::entryOf(row));
    // With a start of 1700000000000, a line at 5000 ms is dated 1700000005000. A negative time
    // counts as 0, so no line is dated before the session.
    if (sessionStartedAt && *sessionStartedAt > 0) e->createdAt = *sessionStartedAt + std::max(0, row.timeMs);
    entries_.push_back(e);
    index_.insert(indexKey(e->speaker, e->seq), e);
    m = std::max(m, e->seq);
  }
  // m is the highest seq of both channels together, or 0 when there are no rows.
  numbers_.restored(m);
  // A continued session's times go on after its stored lines, channel by channel.
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) lines_[t].lastEnd = 0;
  for (const EntryRef& e : entries_) lines_[e->speaker].lastEnd = std::max(lines_[e->speaker].lastEnd, e->endMs);
  model_->endRebuild();
  notify();
}

void TranscriptController::reset() {
  model_->beginRebuild();
  clearEntries();
  model_->endRebuild();
  labeller_.reset();
  echo_.reset();
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    // The slots stay, one per sentence the running task still owes a translation for; their
    // entries are gone, so those translations are discarded instead of landing on new lines.
    lines_[t].clearPartial();
    lines_[t].lastEnd = 0;
  }
  numbers_.reset();
  usage_.clear();
  lines_.clearStatus();
  notify();
}

void TranscriptController::beginTask(SpeakerTag tag) {
  ChannelLine& line = lines_[tag];
  const QString p = line.partial.trimmed();
  // Text the old task left unfinished becomes a final line of its own, if at least two characters
  // remain after trimming. This has to come before clearPartial below, which drops the partial.
  if (p.size() >= 2) {
    EntryRef e = entryAt(tag, numbers_.takeSeq(tag));
    e->text = p;
    e->isFinal = true;
    // Takes the old task's end, before lastEnd is raised below. With lastEnd 42000 and an offset
    // of 60000, this line ends at 42000 and the channel goes on from 60000; an offset of 30000
    // would leave it at 42000.
    e->endMs = line.lastEnd;
    e->createdAt = clock_.nowEpochMs();
    persist(e);
    refreshRow(e);
  }
  // The new task's times start where its offset says, never before the channel's last line.
  line.lastEnd = std::max(line.lastEnd, line.clockOffset.value_or(0));
  lines_.clearStatus();
  line.clearPartial();
  labeller_.beginTask(tag);
  // A new task owes no translations of the old one.
  line.awaitingTranslation.clear();
  line.taskStartedMono = clock_.monotonicMs();
}

void TranscriptController::clearPartial(SpeakerTag tag) {
  ChannelLine& line = lines_[tag];
  // With nothing to clear, listeners are not signalled.
  if (line.partial.isEmpty() && line.partialTranslation.isEmpty() && !line.partialLabel) return;
  line.clearPartial();
  notify();
}

void TranscriptController::clearStatus() {
  if (!lines_.status && !lines_.statusTag) return;
  lines_.clearStatus();
  notify();
}

qint64 TranscriptController::sessionClockStart() const {
  qint64 at = std::max(lines_[SpeakerTag::SelfSpeaker].lastEnd, lines_[SpeakerTag::Others].lastEnd);
  // Entries are checked too, since one that is not speech can end later than both channels: ends
  // of 30000 and 42000 with a screenshot at 45000 give 45000.
  for (const EntryRef& e : entries_) at = std::max(at, e->endMs);
  return at;
}

void TranscriptController::anchorSessionClock(qint64 ms) {
  // The two values belong together: anchored at 42000 when the monotonic clock read 9000, the
  // session stands at 42500 when it reads 9500.
  lines_.clockAnchorMs = ms;
  lines_.clockAnchorMono = clock_.monotonicMs();
}

void TranscriptController::clearClockOffsets() {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) lines_[t].clockOffset.reset();
}

// --- entries that are not recognised speech

EntryRef TranscriptController::addSpecial(const std::function<void(TranscriptEntry&)>& fill) {
  // Special entries take their seq from a separate call and go on the Others channel. This
  // function neither stores nor notifies; its callers do that.
  const qint64 seq = numbers_.takeSpecialSeq(SpeakerTag::Others);
  EntryRef e = newEntry(SpeakerTag::Others, seq);
  e->isFinal = true;
  e->createdAt = clock_.nowEpochMs();
  e->endMs = entries_.empty() ? 0 : entries_.back()->endMs;
  // Runs after the defaults, so the caller can override them, such as endMs, and before append, so
  // the row appears already filled in.
  fill(*e);
  append(e);
  return e;
}

// kind points to the flag to set, which lets notes and segment markers share this code.
void TranscriptController::addMarked(QString text, bool TranscriptEntry::*kind) {
  text = text.trimmed();
  if (text.isEmpty()) return;
  EntryRef e = addSpecial([&](TranscriptEntry& x) {
    x.*kind = true;
    x.text = text;
  });
  persist(e);  // not speech: no speaker fields
  notify();
}

void TranscriptController::addManualNote(QString text) { addMarked(std::move(text), &TranscriptEntry::isNote); }

void TranscriptController::addSegmentMarker(QString title) {
  addMarked(std::move(title), &TranscriptEntry::isSegmentMarker);
}

void TranscriptController::addScreenshot(QString path, QString text, qint64 endMs) {
  EntryRef e = addSpecial([&](TranscriptEntry& x) {
    x.screenshotPath = path;
    x.text = text;
    x.endMs = endMs;
  });
  persist(e);
  notify();
}

EntryRef TranscriptController::addAiPending(QString question) {
  // Read once, so the question and its answer carry the same time.
  const qint64 endMs = entries_.empty() ? 0 : entries_.back()->endMs;
  question = question.trimmed();
  if (!question.isEmpty()) {
    EntryRef ask = addSpecial([&](TranscriptEntry& x) {
      x.aiKind = QStringLiteral("ask");
      x.text = question;
      x.endMs = endMs;
    });
    persist(ask);
  }
  // The placeholder is not stored; the answer reaches the store only through resolveAiAnswer, for
  // which the caller keeps the returned entry. A blank question adds this entry alone.
  EntryRef answer = addSpecial([&](TranscriptEntry& x) {
    x.aiKind = QStringLiteral("answer");
    x.text = QStringLiteral("正在思考…");
    x.pending = true;
    x.endMs = endMs;
  });
  notify();
  return answer;
}

void TranscriptController::resolveAiAnswer(const EntryRef& entry, QString answer) {
  // An answer may arrive after its entry was deleted or the transcript reset; it is then dropped,
  // neither shown nor stored.
  if (!contains(entry)) return;
  entry->pending = false;
  entry->text = answer;
  refreshRow(entry);
  notify();
  persist(entry);
}

// --- edits

void TranscriptController::removeEntries(const QList<EntryRef>& list) {
  // The set drops nulls and repeats, so each stored line is deleted once. It holds bare pointers;
  // the list beside it keeps the entries alive after they leave the transcript, until deleteStored
  // has read them.
  QSet<TranscriptEntry*> set;
  QList<EntryRef> given;
  for (const EntryRef& e : list)
    if (e && !set.contains(e.get())) {
      set.insert(e.get());
      given << e;
    }
  if (set.isEmpty()) return;
  detachAll(set);
  notify();
  for (const EntryRef& e : std::as_const(given)) deleteStored(*e);
}

void TranscriptController::replaceTurnText(const QList<EntryRef>& list, QString text) {
  text = text.trimmed();
  // Entries that left the transcript meanwhile (deleted, retracted, or of an earlier session)
  // are neither edited nor written back.
  QList<EntryRef> live;
  for (const EntryRef& e : list)
    if (contains(e)) live << e;
  if (live.isEmpty() || text.isEmpty()) return;
  const EntryRef first = live.first();
  // The first live entry takes the text of the whole turn, and the others leave both the
  // transcript and the store. For entries "a", "b" and "c" edited to "a b c", only the first
  // remains, holding "a b c".
  first->text = text;
  QSet<TranscriptEntry*> rest;
  QList<EntryRef> others;
  for (qsizetype i = 1; i < live.size(); ++i)
    if (live[i] != first && !rest.contains(live[i].get())) {
      rest.insert(live[i].get());
      others << live[i];
    }
  detachAll(rest);
  for (const EntryRef& e : std::as_const(others)) deleteStored(*e);
  persist(first);
  refreshRow(first);
  notify();
}

void TranscriptController::renameEntries(const QList<EntryRef>& list, QString name) {
  name = name.trimmed();
  if (name.isEmpty()) return;
  bool any = false;
  for (const EntryRef& e : list) {
    // Only speech still in the transcript takes a speaker name.
    if (!contains(e) || !e->isSpeech() || e->speakerName == name) continue;
    e->speakerName = name;
    persist(e);
    refreshRow(e);
    any = true;
  }
  if (!any) return;
  // Raised once per call, however many entries took the name, and before notify, because QML
  // rereads labelsVersion on that signal.
  ++labelsVersion_;
  notify();
}

void TranscriptController::renameSpeakerLabel(const QString& label, const QString& name) {
  // False means that no entry carried the label, so the version stays and no signal goes out.
  if (!labeller_.renameSpeakerLabel(label, name)) return;
  ++labelsVersion_;
  notify();
}

// --- recognition lines

void TranscriptController::handle(const char* line, SpeakerTag tag) {
  // fromRawData does not copy: the array points into the caller's buffer, which must stay valid
  // and unchanged until this call returns. Whatever is kept for longer needs a copy of its own.
  intake_.handle(QByteArray::fromRawData(line, qsizetype(qstrlen(line))), tag);
}

}  // namespace parlivo
