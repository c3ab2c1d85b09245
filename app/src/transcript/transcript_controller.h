// The live transcript: turns the recognition lines of both channels into entries, keeps each
// channel's partial line, carries speaker labels, stores entries in the session store and
// notifies (signal `changed`, synchronous) after each visible change. Runs on the GUI thread.
//
// The operations live in several files: the model and its edits (transcript_controller.cpp),
// the intake of lines (transcript_intake.cpp), the final-sentence pipeline (final_pipeline.cpp),
// the echo and duplicate memories (echo_memory.cpp) and the speaker labels (speaker_labels.cpp);
// lines are read by ProviderEventReader, stored by LineStore, usage kept by UsageRecord.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/records.h"
#include "transcript/line_store.h"
#include "transcript/provider_event.h"
#include "transcript/store_health.h"
#include "transcript/transcript_entry.h"
#include "transcript/transcript_list_model.h"
#include "transcript/transcript_text.h"
#include "transcript/usage_record.h"

namespace parlivo {

class Clock;
class CoreClient;
class Preferences;

template <typename T>
struct PerChannel {
  std::array<T, 2> v{};
  T& operator[](SpeakerTag t) { return v[size_t(t)]; }
  const T& operator[](SpeakerTag t) const { return v[size_t(t)]; }
};

// A live diarization segment.
struct DiarSpan {
  SpeakerTag tag = SpeakerTag::Others;
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString label;
  std::optional<QString> name;
};

// A segment's label and name as the transcript uses them.
struct SegmentLabel {
  QString label;
  std::optional<QString> name;
};

class TranscriptController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the live panel")
  Q_PROPERTY(TranscriptListModel* model READ model CONSTANT)
  Q_PROPERTY(bool hasContent READ hasContent NOTIFY changed)
  Q_PROPERTY(QString status READ statusText NOTIFY changed)
  Q_PROPERTY(int labelsVersion READ labelsVersion NOTIFY changed)

 public:
  static constexpr qint64 kSeqStep = 1000;
  static constexpr qint64 kFirstSpecialSeq = 1'000'000'000;
  // After a restore, recognised speech goes on this far above the highest stored number.
  static constexpr qint64 kRestoredSeqGap = 1'000'000;
  // The highest sentence index the store takes (a 32-bit integer there); numbers never pass it.
  static constexpr qint64 kMaxSeq = 2'147'483'647;

  TranscriptController(CoreClient& core, Clock& clock, Preferences& prefs, QObject* parent = nullptr);
  ~TranscriptController() override;

  // --- state read by other parts
  TranscriptListModel* model() const { return model_; }
  const std::vector<EntryRef>& entries() const { return entries_; }
  const QString& partials(SpeakerTag tag) const { return partials_[tag]; }
  const QString& partialTranslations(SpeakerTag tag) const { return partialTranslations_[tag]; }
  const std::optional<QString>& partialLabels(SpeakerTag tag) const { return partialLabels_[tag]; }
  Q_INVOKABLE QString partialText(const QString& tagName) const;
  Q_INVOKABLE QString partialTranslation(const QString& tagName) const;
  Q_INVOKABLE QString partialLabel(const QString& tagName) const;
  // When the channel's current partial began (epoch ms); 0 while there is none.
  qint64 partialStartedAt(SpeakerTag tag) const { return partialStartedAt_[tag]; }
  const std::optional<QString>& status() const { return status_; }
  QString statusText() const { return status_.value_or(QString()); }
  const std::optional<SpeakerTag>& statusTag() const { return statusTag_; }
  bool hasContent() const;
  int labelsVersion() const { return labelsVersion_; }

  const std::optional<qint64>& sessionId() const { return sessionId_; }
  void setSessionId(std::optional<qint64> id) { sessionId_ = id; }
  std::optional<qint64> clockOffset(SpeakerTag tag) const { return clockOffsets_[tag]; }
  void setClockOffset(SpeakerTag tag, qint64 ms) { clockOffsets_[tag] = ms; }
  void clearClockOffsets() { clockOffsets_ = {}; }
  qint64 lastEnd(SpeakerTag tag) const { return lastEnd_[tag]; }
  qint64 nextSeq(SpeakerTag tag) const { return nextSeq_[tag]; }
  qint64 nextSpecialSeq(SpeakerTag tag) const { return nextSpecialSeq_[tag]; }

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
  void _persist(const EntryRef& entry);
  // Another part changed the entry in place: its row is refreshed and listeners are told.
  void entryChanged(const EntryRef& entry);
  // True while the entry is one of `entries`.
  bool contains(const EntryRef& entry) const;
  // Lines whose store writes are still going out.
  int storesInFlight() const { return store_.busyLines(); }
  // Whether the lines are being saved (told by the saves, and by the panel's session).
  StoreHealth* storeHealth() const { return storeHealth_; }

  // --- recognition lines, levels, speakers
  // One line of the channel's stream, in UTF-8 as the stream delivers it.
  void handle(const QByteArray& line, SpeakerTag tag);
  // The same, for a line already in a QString or a C string.
  void handle(const QString& line, SpeakerTag tag);
  void handle(const char* line, SpeakerTag tag);
  void onLevel(SpeakerTag tag, double level);
  void diarize(const DiarSegment& segment);
  void applyDiarMerges(const QList<DiarMerge>& merges);
  void renameSpeakerLabel(const QString& label, const QString& name);
  QHash<QString, QString>& labelNames() { return labelNames_; }
  const QHash<QString, double>& labelScores() const { return labelScores_; }
  const std::vector<DiarSpan>& diarSegments() const { return diarSegments_; }
  std::optional<SegmentLabel> _bestSegmentFor(SpeakerTag tag, qint64 a, qint64 b) const;
  int labelScriptCount(const QString& label, int scriptClass) const;

  // --- usage
  Usage _usageTotal() const { return usage_.total(); }
  qint64 usageSeconds() const { return usage_.total().seconds; }
  qint64 usageInputTokens() const { return usage_.total().input; }
  qint64 usageOutputTokens() const { return usage_.total().output; }
  bool suspect() const { return usage_.suspect(); }

 signals:
  void changed();

 private:
  // A provider translation's place: the entry the final became, or nothing when the final was
  // dropped (or its entry has gone since): that translation is discarded.
  using TranslationSlot = std::weak_ptr<TranscriptEntry>;

  // A text's normalised form, and its bigrams once asked for. One final asks for the same
  // few texts many times, so the last few are kept.
  struct Normalized {
    QString text;
    QString norm;
    const transcript::Bigrams& bigrams() const {
      if (!grams) grams = transcript::_bigrams(norm);
      return *grams;
    }
    mutable std::optional<transcript::Bigrams> grams;
  };
  using NormRef = std::shared_ptr<const Normalized>;
  NormRef normalized(const QString& text) const;

  struct OtherMemory {
    qint64 at = 0;
    NormRef text;
  };
  struct FinalMemory {
    qint64 at = 0;
    EntryRef entry;
    NormRef text;  // of the entry's text when it was remembered
    SpeakerTag source = SpeakerTag::Others;
  };
  struct LabelScripts {
    QString label;
    std::array<int, 9> counts{};
    int total = 0;
  };

  // Dates a partial that has just appeared, then tells the listeners.
  void notify();
  // The next sentence number for speech / for other entries of the channel.
  qint64 takeSeq(SpeakerTag tag);
  qint64 takeSpecialSeq(SpeakerTag tag);
  // Moves every counter into the widest run of numbers that no entry uses: its lower half for
  // other entries, its upper half for speech.
  void renumber();
  static qint64 indexKey(SpeakerTag tag, qint64 seq) { return seq * 2 + int(tag); }
  EntryRef _entryAt(SpeakerTag tag, qint64 seq);
  EntryRef newEntry(SpeakerTag tag, qint64 seq);
  void append(const EntryRef& entry);
  // Walks the entries from the newest to the oldest; `decide` answers 1 to remove one, 0 to keep
  // it, -1 to stop the walk. Removed entries leave the memories of recent finals. Returns how
  // many were removed.
  int detach(const std::function<int(const EntryRef&)>& decide);
  void clearEntries();
  void refreshRow(const EntryRef& entry);
  EntryRef addSpecial(const std::function<void(TranscriptEntry&)>& fill);
  void storeNew(const EntryRef& entry);
  void deleteStored(const TranscriptEntry& entry);
  void clearPartialState(SpeakerTag tag);
  void partialFromStash(SpeakerTag tag, const QString& stash);
  qint64 sessionTimeNow(SpeakerTag tag) const;

  // intake
  void handleObject(const ProviderEvent& event, SpeakerTag tag);
  void handlePlainFinal(const QString& text, SpeakerTag tag);
  void _handleQwenEvent(const QString& name, const ProviderEvent& event, SpeakerTag tag);
  void handleTingwuPartial(const ProviderEvent& event, SpeakerTag tag);
  void _applyTranslation(const ProviderEvent& event, SpeakerTag tag);
  void handleQwenSentence(const ProviderEvent& event, SpeakerTag tag);
  std::optional<QString> newestSegmentLabel(SpeakerTag tag) const;

  // final-sentence pipeline
  void sentenceEnd(const FinalSentence& payload, SpeakerTag tag);
  EntryRef _lastFinalEntry(SpeakerTag tag) const;
  bool splitFinal(SpeakerTag tag, const QString& t, qint64 u, qint64 start, qint64 end,
                  const std::optional<QString>& provider, TranslationSlot& slot);

  // echo and duplicate memories
  EntryRef _findDuplicateFinal(SpeakerTag tag, const QString& text) const;
  void _rememberFinal(SpeakerTag tag, const EntryRef& entry);
  void _rememberOther(const QString& text);
  bool _isEcho(const QString& text);
  bool _isBleed() const;
  void _dropEchoEntries(const QString& text);
  // Drops the remembered finals whose entries are no longer in the transcript.
  void forgetRemovedFinals();

  // speaker labels
  std::optional<QString> _assistedLabel(const std::optional<QString>& label, const QString& text) const;
  void _countScript(const std::optional<QString>& label, const QString& text);
  void _identifyRange(const EntryRef& entry);
  void _reassignRecentEntries(SpeakerTag tag, qint64 a, qint64 b);
  bool _assignSpeaker(const EntryRef& entry, const QString& label, const std::optional<QString>& name);
  std::optional<QString> nameFor(const std::optional<QString>& label, const std::optional<QString>& chosenFrom,
                                 const std::optional<SegmentLabel>& seg) const;
  const LabelScripts* scriptsOf(const QString& label) const;

  // usage
  void _addUsage(SpeakerTag tag, qint64 seconds, qint64 input, qint64 output);
  void _commitUsage(SpeakerTag tag);

  CoreClient& core_;
  Clock& clock_;
  LineStore store_;
  UsageRecord usage_;
  ProviderEventReader reader_;

  std::vector<EntryRef> entries_;
  QHash<qint64, EntryRef> index_;  // (seq, channel) → entry
  TranscriptListModel* model_ = nullptr;
  StoreHealth* storeHealth_ = nullptr;  // a child

  PerChannel<QString> partials_;
  PerChannel<QString> partialTranslations_;
  PerChannel<std::optional<QString>> partialLabels_;
  std::optional<QString> status_;
  std::optional<SpeakerTag> statusTag_;
  std::optional<qint64> sessionId_;
  PerChannel<std::optional<qint64>> clockOffsets_;
  PerChannel<qint64> lastEnd_;
  PerChannel<qint64> nextSeq_;
  PerChannel<qint64> nextSpecialSeq_;
  // Where each counter's run of free numbers ends.
  PerChannel<qint64> seqLimit_;
  PerChannel<qint64> specialSeqLimit_;
  PerChannel<qint64> partialStartedAt_;
  PerChannel<qint64> taskStartedMono_;
  // One slot per final sentence received in the channel's current task, oldest first.
  PerChannel<std::deque<TranslationSlot>> awaitingTranslation_;
  int labelsVersion_ = 0;

  std::vector<DiarSpan> diarSegments_;
  QHash<QString, double> labelScores_;
  std::vector<LabelScripts> labelScripts_;  // in insertion order
  QHash<QString, QString> labelNames_;

  mutable std::array<NormRef, 4> normCache_;
  mutable size_t normNext_ = 0;
  std::deque<OtherMemory> recentOthers_;
  std::deque<FinalMemory> recentFinals_;
  PerChannel<double> levels_;
  std::deque<std::pair<double, double>> levelPairs_;  // (microphone, system audio)
};

}  // namespace parlivo
