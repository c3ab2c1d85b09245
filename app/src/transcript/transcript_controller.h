// The live transcript: turns the recognition lines of both channels into entries, keeps each
// channel's partial line, carries speaker labels, stores entries in the session store and
// notifies (signal `changed`, synchronous) after each visible change. Runs on the GUI thread.
//
// The parts of app/src/transcript:
// - TranscriptController (this file, transcript_controller.cpp): the entries, their rows and
//   their storage, history, reset, tasks, the entries that are not speech and the user's edits.
//   Its parts reach the entries through EntryAccess, which it implements.
// - TranscriptIntake: lines → the providers' events (their readers, AsrEventReader, read and
//   handle them through IntakeAccess) → status, partials, translations, usage; finals go on to
// - FinalPipeline: the steps of one final, with EchoMemory (echo and duplicate tests) and
// - SpeakerLabeller: segments, merges, voiceprint lookups, language assist, label names.
// - Beside them: LiveLines (the channels' partials and clocks), SentenceNumbers, LineStore
//   (ordered store writes), UsageRecord, StoreHealth, EventLineReader and EventWalk (the one
//   pass over an event line), transcript_text (text comparison), stored_line (stored
//   prefixes), TranscriptListModel (rows for QML).
// The parts call one another through their public members; a leading underscore marks a
// private member that only its own class calls.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core_client/records.h"
#include "transcript/echo_memory.h"
#include "transcript/entry_access.h"
#include "transcript/final_pipeline.h"
#include "transcript/line_store.h"
#include "transcript/live_lines.h"
#include "transcript/sentence_numbers.h"
#include "transcript/speaker_labeller.h"
#include "transcript/store_health.h"
#include "transcript/transcript_entry.h"
#include "transcript/transcript_intake.h"
#include "transcript/transcript_list_model.h"
#include "transcript/usage_record.h"

namespace parlivo {

class Clock;
class CoreClient;
class Preferences;

class TranscriptController : public QObject, private EntryAccess {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the live panel")
  Q_PROPERTY(TranscriptListModel* model READ model CONSTANT)
  Q_PROPERTY(bool hasContent READ hasContent NOTIFY changed)
  Q_PROPERTY(QString status READ statusText NOTIFY changed)
  Q_PROPERTY(int labelsVersion READ labelsVersion NOTIFY changed)

 public:
  // `readers`: the providers' event readers, in the order of the provider table
  // (makeAsrEventReaders, asr/asr_provider_table.h).
  TranscriptController(CoreClient& core, Clock& clock, Preferences& prefs, AsrEventReaders readers,
                       QObject* parent = nullptr);
  ~TranscriptController() override;

  // --- state read by other parts
  TranscriptListModel* model() const { return model_; }
  const std::vector<EntryRef>& entries() const final { return entries_; }
  const QString& partials(SpeakerTag tag) const { return lines_[tag].partial; }
  const QString& partialTranslations(SpeakerTag tag) const { return lines_[tag].partialTranslation; }
  const std::optional<QString>& partialLabels(SpeakerTag tag) const { return lines_[tag].partialLabel; }
  Q_INVOKABLE QString partialTranslation(const QString& tagName) const;
  Q_INVOKABLE QString partialLabel(const QString& tagName) const;
  // When the channel's current partial began (epoch ms); 0 while there is none.
  qint64 partialStartedAt(SpeakerTag tag) const { return lines_[tag].partialStartedAt; }
  const std::optional<QString>& status() const { return lines_.status; }
  QString statusText() const { return lines_.status.value_or(QString()); }
  const std::optional<SpeakerTag>& statusTag() const { return lines_.statusTag; }
  bool hasContent() const;
  int labelsVersion() const { return labelsVersion_; }

  const std::optional<qint64>& sessionId() const final { return sessionId_; }
  void setSessionId(std::optional<qint64> id) { sessionId_ = id; }
  std::optional<qint64> clockOffset(SpeakerTag tag) const { return lines_[tag].clockOffset; }
  void setClockOffset(SpeakerTag tag, qint64 ms) { lines_[tag].clockOffset = ms; }
  void clearClockOffsets();
  qint64 lastEnd(SpeakerTag tag) const { return lines_[tag].lastEnd; }
  // Where the session's clock goes on when a recording starts: after its latest line.
  qint64 sessionClockStart() const;
  // The session clock stands at `ms` now (the panel anchored the core's clock there).
  void anchorSessionClock(qint64 ms);
  // Where the session clock was anchored (ms) and when (the clock's monotonic ms); none before
  // the first recording.
  std::optional<std::pair<qint64, qint64>> sessionClockAnchor() const {
    if (!lines_.clockAnchorMs) return std::nullopt;
    return std::pair{*lines_.clockAnchorMs, lines_.clockAnchorMono};
  }
  qint64 nextSeq(SpeakerTag tag) const { return numbers_.nextSeq(tag); }
  qint64 nextSpecialSeq(SpeakerTag tag) const { return numbers_.nextSpecialSeq(tag); }

  // --- the model and its edits
  void beginTask(SpeakerTag tag);
  void reset();
  // `sessionStartedAt` (epoch ms) dates the rebuilt entries: each was created at the session's
  // start plus its time. Without it they keep no creation time.
  void loadHistory(const QList<HistoryRow>& rows, std::optional<qint64> sessionStartedAt = std::nullopt);
  void clearPartial(SpeakerTag tag);
  // Drops the status line (the panel's stop: a notice of the stopped session says nothing any more).
  void clearStatus();
  void addManualNote(QString text);
  void addSegmentMarker(QString title);
  void addScreenshot(QString path, QString text, qint64 endMs);
  EntryRef addAiPending(QString question);
  void resolveAiAnswer(const EntryRef& entry, QString answer);
  void removeEntries(const QList<EntryRef>& list);
  void replaceTurnText(const QList<EntryRef>& list, QString text);
  void renameEntries(const QList<EntryRef>& list, QString name);
  // Stores one entry (not awaited; a failure is told to storeHealth()).
  void persist(const EntryRef& entry) final;
  // Another part changed the entry in place: its row is refreshed and listeners are told.
  void entryChanged(const EntryRef& entry);
  // True while the entry is one of `entries`.
  bool contains(const EntryRef& entry) const final;
  // Lines whose store writes are still going out.
  int storesInFlight() const { return store_.busyLines(); }
  // Whether the lines are being saved (told by the saves, and by the panel's session).
  StoreHealth* storeHealth() const { return storeHealth_; }

  // --- recognition lines, levels, speakers
  // One line of the channel's stream, in UTF-8 as the stream delivers it.
  void handle(const QByteArray& line, SpeakerTag tag) { intake_.handle(line, tag); }
  // The same, for a line already in a QString or a C string.
  void handle(const QString& line, SpeakerTag tag) { intake_.handle(line.toUtf8(), tag); }
  void handle(const char* line, SpeakerTag tag);
  void onLevel(SpeakerTag tag, double level) { echo_.onLevel(tag, level); }
  void diarize(const DiarSegment& segment) { labeller_.diarize(segment); }
  void applyDiarMerges(const QList<DiarMerge>& merges) { labeller_.applyDiarMerges(merges); }
  void renameSpeakerLabel(const QString& label, const QString& name);
  QHash<QString, QString>& labelNames() { return labeller_.labelNames(); }
  // The speaker-label state (segments, scores, script counts), read-only.
  const SpeakerLabeller& speakerLabels() const { return labeller_; }

  // --- usage
  qint64 usageSeconds() const { return _usageTotal().seconds; }
  qint64 usageInputTokens() const { return _usageTotal().input; }
  qint64 usageOutputTokens() const { return _usageTotal().output; }
  bool suspect() const { return usage_.suspect(); }

 signals:
  void changed();

 private:
  // EntryAccess, for the intake, the pipeline, the echo memory and the labeller.
  EntryRef find(SpeakerTag tag, qint64 seq) const final { return index_.value(indexKey(tag, seq)); }
  EntryRef entryAt(SpeakerTag tag, qint64 seq) final;
  void append(const EntryRef& entry) final;
  // Removed entries also leave the memories of recent finals.
  int detach(const std::function<int(const EntryRef&)>& decide) final;
  void refreshRow(const EntryRef& entry) final;
  void rowChanged(int row) final { model_->rowChanged(row); }
  // Dates a partial that has just appeared, then tells the listeners.
  void notify() final;
  void persistWithoutName(const EntryRef& entry) final;
  void deleteStored(const TranscriptEntry& entry) final;

  static qint64 indexKey(SpeakerTag tag, qint64 seq) { return seq * 2 + int(tag); }
  EntryRef newEntry(SpeakerTag tag, qint64 seq);
  void clearEntries();
  // Removes the entries of the set (recent ones: the walk ends once every one is found).
  void detachAll(const QSet<TranscriptEntry*>& set);
  EntryRef addSpecial(const std::function<void(TranscriptEntry&)>& fill);
  // A note or a marker (the flag it sets) with the trimmed text; nothing for a blank one.
  void addMarked(QString text, bool TranscriptEntry::*kind);
  // The channel's live line by the name QML uses ("selfSpeaker", "others"), or none.
  const ChannelLine* lineNamed(const QString& tagName) const;
  Usage _usageTotal() const { return usage_.total(); }

  Clock& clock_;
  LineStore store_;
  std::optional<qint64> sessionId_;
  UsageRecord usage_;

  std::vector<EntryRef> entries_;
  QHash<qint64, EntryRef> index_;  // (seq, channel) → entry
  TranscriptListModel* model_ = nullptr;
  StoreHealth* storeHealth_ = nullptr;  // a child
  LiveLines lines_;
  SentenceNumbers numbers_{entries_};
  int labelsVersion_ = 0;

  EchoMemory echo_;
  SpeakerLabeller labeller_;
  FinalPipeline pipeline_;
  TranscriptIntake intake_;
};

}  // namespace parlivo
