// Speaker labels of the transcript: live diarization segments and the relabelling of recent
// entries around each new one, the segment for a time range, cluster merges, the voiceprint
// lookup of one entry, language-assisted labels (while LangAssist::enabled) and the names given
// to labels. GUI thread.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/records.h"
#include "transcript/entry_access.h"

namespace parlivo {

class CoreClient;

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

class SpeakerLabeller {
 public:
  SpeakerLabeller(EntryAccess& entries, CoreClient& core);
  ~SpeakerLabeller();
  SpeakerLabeller(const SpeakerLabeller&) = delete;
  SpeakerLabeller& operator=(const SpeakerLabeller&) = delete;

  // A segment of the live diarizer: its score is kept; a segment that is not final joins the
  // live ones (those a minute older by end time go) and relabels the entries near it.
  void diarize(const DiarSegment& segment);
  // Every segment and live entry of a `from` label takes the `to` label, without a name.
  void applyDiarMerges(const QList<DiarMerge>& merges);
  // Names the label, and every entry that carries it; false when no entry did.
  bool renameSpeakerLabel(const QString& label, const QString& name);

  // The label and name of the channel's segment that best fits the range; none without segments.
  std::optional<SegmentLabel> bestSegmentFor(SpeakerTag tag, qint64 a, qint64 b) const;
  // The label of the channel's newest segment.
  std::optional<QString> newestSegmentLabel(SpeakerTag tag) const;
  // The label a final takes by its script; `label` unchanged unless the assist says otherwise.
  std::optional<QString> assistedLabel(const std::optional<QString>& label, const QString& text) const;
  // Counts the final's script for the label it finally took.
  void countScript(const std::optional<QString>& label, const QString& text);
  // The name of a final's label: the segment's when the label is the one chosen from it, else
  // the label's given name.
  std::optional<QString> nameFor(const std::optional<QString>& label, const std::optional<QString>& chosenFrom,
                                 const std::optional<SegmentLabel>& seg) const;
  // Asks the voiceprint store who spoke the entry (400 ms to 15 s of system audio); a match
  // settles the entry's label.
  void identifyRange(const EntryRef& entry);

  // A new task of the channel: its live segments go.
  void beginTask(SpeakerTag tag);
  // A new session: no live segments and no names.
  void reset();
  // Another session was loaded: no names.
  void forgetNames() { labelNames_.clear(); }

  QHash<QString, QString>& labelNames() { return labelNames_; }
  const QHash<QString, QString>& labelNames() const { return labelNames_; }
  const QHash<QString, double>& labelScores() const { return labelScores_; }
  const std::vector<DiarSpan>& diarSegments() const { return diarSegments_; }
  // How many finals of the label were counted in the script class.
  int labelScriptCount(const QString& label, int scriptClass) const;

 private:
  struct LabelScripts {
    QString label;
    std::array<int, 9> counts{};
    int total = 0;
  };

  void _reassignRecentEntries(SpeakerTag tag, qint64 a, qint64 b);
  bool _assignSpeaker(const EntryRef& entry, const QString& label, const std::optional<QString>& name);
  const LabelScripts* scriptsOf(const QString& label) const;

  EntryAccess& entries_;
  CoreClient& core_;
  // Lookups still under way hold it weakly: they apply nothing once the labeller is gone.
  std::shared_ptr<SpeakerLabeller*> self_;

  std::vector<DiarSpan> diarSegments_;
  QHash<QString, double> labelScores_;
  std::vector<LabelScripts> labelScripts_;  // in insertion order
  QHash<QString, QString> labelNames_;
};

}  // namespace parlivo
