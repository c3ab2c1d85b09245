// The transcript model: entries, counters, storage, history, reset, tasks, and the entries that
// are not recognised speech, with the user's edits.
#include "transcript/transcript_controller.h"

#include <QSet>
#include <algorithm>

#include "async/clock.h"
#include "transcript/stored_line.h"
#include "transcript/transcript_list_model.h"

namespace parlivo {
namespace {

std::optional<SpeakerTag> tagFromName(const QString& name) {
  if (name == QStringLiteral("selfSpeaker")) return SpeakerTag::SelfSpeaker;
  if (name == QStringLiteral("others")) return SpeakerTag::Others;
  return std::nullopt;
}

}  // namespace

TranscriptController::TranscriptController(CoreClient& core, Clock& clock, Preferences& prefs, QObject* parent)
    : QObject(parent), core_(core), clock_(clock), store_(core), usage_(clock, prefs, [this] { return sessionId_; }) {
  model_ = new TranscriptListModel(entries_, this);
  storeHealth_ = new StoreHealth(this);
  store_.setSaveListener([health = storeHealth_](const std::optional<QString>& error) {
    if (error) {
      health->saveFailed(*error);
    } else {
      health->saveSucceeded();
    }
  });
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    nextSeq_[t] = kSeqStep;
    nextSpecialSeq_[t] = kFirstSpecialSeq;
    seqLimit_[t] = specialSeqLimit_[t] = kMaxSeq;
    taskStartedMono_[t] = clock_.monotonicMs();
  }
}

TranscriptController::~TranscriptController() = default;

QString TranscriptController::partialText(const QString& tagName) const {
  const auto tag = tagFromName(tagName);
  return tag ? partials_[*tag] : QString();
}

QString TranscriptController::partialTranslation(const QString& tagName) const {
  const auto tag = tagFromName(tagName);
  return tag ? partialTranslations_[*tag] : QString();
}

QString TranscriptController::partialLabel(const QString& tagName) const {
  const auto tag = tagFromName(tagName);
  return tag ? partialLabels_[*tag].value_or(QString()) : QString();
}

bool TranscriptController::hasContent() const {
  if (!entries_.empty()) return true;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    if (!partials_[t].isEmpty() || !partialTranslations_[t].isEmpty()) return true;
  }
  return false;
}

void TranscriptController::notify() {
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    const bool shown = !partials_[t].isEmpty() || !partialTranslations_[t].isEmpty();
    if (!shown) {
      partialStartedAt_[t] = 0;
    } else if (partialStartedAt_[t] == 0) {
      partialStartedAt_[t] = clock_.nowEpochMs();
    }
  }
  emit changed();
}

// --- sentence numbers

qint64 TranscriptController::takeSeq(SpeakerTag tag) {
  // The number and the ones after it that the pieces of a split final take.
  if (nextSeq_[tag] + kSeqStep - 1 > seqLimit_[tag]) renumber();
  const qint64 n = nextSeq_[tag];
  nextSeq_[tag] += kSeqStep;
  return n;
}

qint64 TranscriptController::takeSpecialSeq(SpeakerTag tag) {
  if (nextSpecialSeq_[tag] > specialSeqLimit_[tag]) renumber();
  return nextSpecialSeq_[tag]++;
}

void TranscriptController::renumber() {
  std::vector<qint64> used;
  used.reserve(entries_.size());
  for (const EntryRef& e : entries_)
    if (e->seq >= 1 && e->seq <= kMaxSeq) used.push_back(e->seq);
  std::sort(used.begin(), used.end());
  qint64 lo = 1, hi = 0;  // the widest free run found so far, [lo, hi]
  qint64 from = 1;
  auto consider = [&](qint64 a, qint64 b) {
    if (b - a > hi - lo) {
      lo = a;
      hi = b;
    }
  };
  for (const qint64 u : used) {
    if (u > from) consider(from, u - 1);
    from = u + 1;
  }
  consider(from, kMaxSeq);
  const qint64 half = (hi - lo + 1) / 2;
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    nextSpecialSeq_[t] = lo;
    specialSeqLimit_[t] = lo + half - 1;
    nextSeq_[t] = lo + half;
    seqLimit_[t] = hi;
  }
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
  index_.insert(indexKey(entry->speaker, entry->seq), entry);
  model_->endAppend();
}

EntryRef TranscriptController::_entryAt(SpeakerTag tag, qint64 seq) {
  if (EntryRef found = index_.value(indexKey(tag, seq))) return found;
  EntryRef e = newEntry(tag, seq);
  e->createdAt = clock_.nowEpochMs();
  append(e);
  return e;
}

bool TranscriptController::contains(const EntryRef& entry) const {
  return entry && index_.value(indexKey(entry->speaker, entry->seq)) == entry;
}

int TranscriptController::detach(const std::function<int(const EntryRef&)>& decide) {
  int removed = 0;
  for (int i = int(entries_.size()) - 1; i >= 0; --i) {
    const EntryRef e = entries_[size_t(i)];
    const int verdict = decide(e);
    if (verdict < 0) break;
    if (verdict == 0) continue;
    model_->beginRemove(i);
    entries_.erase(entries_.begin() + i);
    const qint64 key = indexKey(e->speaker, e->seq);
    if (index_.value(key) == e) index_.remove(key);
    model_->endRemove();
    ++removed;
  }
  if (removed > 0) forgetRemovedFinals();
  return removed;
}

void TranscriptController::clearEntries() {
  entries_.clear();
  index_.clear();
  recentFinals_.clear();  // every remembered final was one of them
}

void TranscriptController::refreshRow(const EntryRef& entry) {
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

void TranscriptController::_persist(const EntryRef& entry) {
  if (!sessionId_ || !entry) return;
  const TranscriptEntry& e = *entry;
  // Only speech carries speaker fields.
  const bool speech = e.isSpeech();
  store_.save(*sessionId_, e.speaker, e.seq,
              StoredLine{e.endMs, stored_line::storedText(e), e.translation, speech ? e.speakerId : std::nullopt,
                         speech ? e.speakerName : std::nullopt, speech ? e.localLabel : std::nullopt});
}

void TranscriptController::deleteStored(const TranscriptEntry& e) {
  if (sessionId_) store_.remove(*sessionId_, e.speaker, e.seq);
}

// --- history, reset, tasks

void TranscriptController::loadHistory(const QList<HistoryRow>& rows, std::optional<qint64> sessionStartedAt) {
  usage_.clear();
  model_->beginRebuild();
  clearEntries();
  labelNames_.clear();
  qint64 m = 0;
  entries_.reserve(size_t(rows.size()));
  for (const HistoryRow& row : rows) {
    auto e = std::make_shared<TranscriptEntry>(stored_line::parseStored(row.original));
    e->speaker = row.source;
    e->seq = row.sentenceIndex;
    e->translation = row.translation;
    e->endMs = row.timeMs;
    if (e->isSpeech()) {
      e->speakerId = row.speakerId;
      e->speakerName = row.speakerName;
      e->localLabel = row.localLabel;
    }
    e->fromHistory = true;
    e->isFinal = true;
    if (sessionStartedAt && *sessionStartedAt > 0) e->createdAt = *sessionStartedAt + std::max(0, row.timeMs);
    entries_.push_back(e);
    index_.insert(indexKey(e->speaker, e->seq), e);
    m = std::max(m, e->seq);
  }
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    nextSpecialSeq_[t] = m + 1;
    nextSeq_[t] = m + kRestoredSeqGap;
    seqLimit_[t] = specialSeqLimit_[t] = kMaxSeq;
  }
  // Restores of a session that keeps growing move the base up each time; near the top of the
  // range the numbering starts again where the session leaves numbers free.
  if (m + kRestoredSeqGap + kSeqStep - 1 > kMaxSeq) renumber();
  model_->endRebuild();
  notify();
}

void TranscriptController::reset() {
  model_->beginRebuild();
  clearEntries();
  model_->endRebuild();
  labelNames_.clear();
  recentOthers_.clear();
  diarSegments_.clear();
  levelPairs_.clear();
  for (SpeakerTag t : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    levels_[t] = 0;
    // The slots stay, one per sentence the running task still owes a translation for; their
    // entries are gone, so those translations are discarded instead of landing on new lines.
    clearPartialState(t);
    nextSeq_[t] = kSeqStep;
    nextSpecialSeq_[t] = kFirstSpecialSeq;
    seqLimit_[t] = specialSeqLimit_[t] = kMaxSeq;
    lastEnd_[t] = 0;
  }
  usage_.clear();
  status_.reset();
  statusTag_.reset();
  notify();
}

void TranscriptController::beginTask(SpeakerTag tag) {
  const QString p = partials_[tag].trimmed();
  if (p.size() >= 2) {
    EntryRef e = _entryAt(tag, takeSeq(tag));
    e->text = p;
    e->isFinal = true;
    e->endMs = lastEnd_[tag];
    e->createdAt = clock_.nowEpochMs();
    _persist(e);
    refreshRow(e);
  }
  lastEnd_[tag] = clockOffsets_[tag].value_or(0);
  status_.reset();
  statusTag_.reset();
  clearPartialState(tag);
  std::erase_if(diarSegments_, [tag](const DiarSpan& s) { return s.tag == tag; });
  // A new task owes no translations of the old one.
  awaitingTranslation_[tag].clear();
  taskStartedMono_[tag] = clock_.monotonicMs();
}

void TranscriptController::clearPartialState(SpeakerTag tag) {
  partialStartedAt_[tag] = 0;
  partials_[tag].clear();
  partialTranslations_[tag].clear();
  partialLabels_[tag].reset();
}

void TranscriptController::clearPartial(SpeakerTag tag) {
  if (partials_[tag].isEmpty() && partialTranslations_[tag].isEmpty() && !partialLabels_[tag]) return;
  clearPartialState(tag);
  notify();
}

void TranscriptController::clearStatus() {
  if (!status_ && !statusTag_) return;
  status_.reset();
  statusTag_.reset();
  notify();
}

qint64 TranscriptController::sessionTimeNow(SpeakerTag tag) const {
  return std::max<qint64>(0, clockOffsets_[tag].value_or(0) + clock_.monotonicMs() - taskStartedMono_[tag]);
}

// --- entries that are not recognised speech

EntryRef TranscriptController::addSpecial(const std::function<void(TranscriptEntry&)>& fill) {
  const qint64 seq = takeSpecialSeq(SpeakerTag::Others);
  EntryRef e = newEntry(SpeakerTag::Others, seq);
  e->isFinal = true;
  e->createdAt = clock_.nowEpochMs();
  e->endMs = entries_.empty() ? 0 : entries_.back()->endMs;
  fill(*e);
  append(e);
  return e;
}

void TranscriptController::storeNew(const EntryRef& e) {
  // A new note or marker: no translation and no speaker fields.
  if (sessionId_)
    store_.save(*sessionId_, SpeakerTag::Others, e->seq,
                StoredLine{e->endMs, stored_line::storedText(*e), {}, {}, {}, {}});
}

void TranscriptController::addManualNote(QString text) {
  text = text.trimmed();
  if (text.isEmpty()) return;
  EntryRef e = addSpecial([&](TranscriptEntry& x) {
    x.isNote = true;
    x.text = text;
  });
  storeNew(e);
  notify();
}

void TranscriptController::addSegmentMarker(QString title) {
  title = title.trimmed();
  if (title.isEmpty()) return;
  EntryRef e = addSpecial([&](TranscriptEntry& x) {
    x.isSegmentMarker = true;
    x.text = title;
  });
  storeNew(e);
  notify();
}

void TranscriptController::addScreenshot(QString path, QString text, qint64 endMs) {
  EntryRef e = addSpecial([&](TranscriptEntry& x) {
    x.screenshotPath = path;
    x.text = text;
    x.endMs = endMs;
  });
  _persist(e);
  notify();
}

EntryRef TranscriptController::addAiPending(QString question) {
  const qint64 endMs = entries_.empty() ? 0 : entries_.back()->endMs;
  question = question.trimmed();
  if (!question.isEmpty()) {
    EntryRef ask = addSpecial([&](TranscriptEntry& x) {
      x.aiKind = QStringLiteral("ask");
      x.text = question;
      x.endMs = endMs;
    });
    _persist(ask);
  }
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
  if (!contains(entry)) return;
  entry->pending = false;
  entry->text = answer;
  refreshRow(entry);
  notify();
  _persist(entry);
}

// --- edits

void TranscriptController::removeEntries(const QList<EntryRef>& list) {
  QSet<TranscriptEntry*> set;
  QList<EntryRef> given;
  for (const EntryRef& e : list)
    if (e && !set.contains(e.get())) {
      set.insert(e.get());
      given << e;
    }
  if (set.isEmpty()) return;
  // Edits touch recent lines: the walk from the newest ends once every one is found.
  qsizetype found = 0;
  detach([&](const EntryRef& e) {
    if (found == set.size()) return -1;
    if (!set.contains(e.get())) return 0;
    ++found;
    return 1;
  });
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
  first->text = text;
  QSet<TranscriptEntry*> rest;
  QList<EntryRef> others;
  for (qsizetype i = 1; i < live.size(); ++i)
    if (live[i] != first && !rest.contains(live[i].get())) {
      rest.insert(live[i].get());
      others << live[i];
    }
  qsizetype found = 0;
  detach([&](const EntryRef& e) {
    if (found == rest.size()) return -1;
    if (!rest.contains(e.get())) return 0;
    ++found;
    return 1;
  });
  for (const EntryRef& e : std::as_const(others)) deleteStored(*e);
  _persist(first);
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
    _persist(e);
    refreshRow(e);
    any = true;
  }
  if (!any) return;
  ++labelsVersion_;
  notify();
}

}  // namespace parlivo
