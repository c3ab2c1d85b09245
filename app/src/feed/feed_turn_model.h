// The caption feed's speaker turns as a list model. It follows the transcript incrementally: the
// rows the transcript inserts, removes or changes mark where its entries start to differ, and on
// the transcript's change notification only the turns from there on are grouped again; the
// rows before stay as they are, and the view hears only of the rows that changed. The turn a
// line continues grows in place (a new version, see FeedTurn), so extending a long turn costs
// what extending a short one does, and no earlier state of a turn is kept. A reset of
// the transcript, a change of the speaker registry, of the theme, of the learnt names or of the
// labels version groups everything again (still telling the view only what differs).
//
// While held (the list is moving), changes are kept and applied when it is released.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QSet>
#include <array>
#include <limits>
#include <vector>

#include "feed/feed_turn.h"

namespace parlivo {

class SpeakerConfig;
class TranscriptController;

class FeedTurnModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the caption feed")
  Q_PROPERTY(int count READ rowCount NOTIFY updated)
  Q_PROPERTY(bool hasAi READ hasAi NOTIFY updated)

 public:
  enum Role {
    TurnIdRole = Qt::UserRole + 1,
    ChannelRole,  // "selfSpeaker" / "others"
    KindRole,     // "divider", "screenshot", "answer" or "text"
    SpeakerLabelRole,
    SpeakerNameRole,
    SpeakerColorRole,
    SpeakerAvatarRole,
    SpeakerIsSelfRole,
    SpeakerIdRole,
    LiveRole,  // every entry is a live partial
    HasPartialRole,
    LongRole,
    ExpandedRole,
    ClippedRole,     // long, not expanded, no partial: shown in the 230 px window
    ShowToggleRole,  // long and no partial
    TimeTextRole,
    BodyHtmlRole,
    CaretPositionRole,  // -1: no caret
    PlainTextRole,
    AccessibleNameRole,
    EntryCountRole,
    ScreenshotUrlRole,
    ScreenshotTextRole,
    AnswerTextRole,
    PendingRole,
    TranslationRole,  // of the first entry (screenshots, answers)
    DividerTextRole,
    BodySourceRole,  // a feed::BodySource: what TurnBodyText writes the body from
  };

  FeedTurnModel(TranscriptController* transcript, SpeakerConfig* speakers, QObject* parent = nullptr);
  ~FeedTurnModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The shown turns (after the AI filter), in order.
  const feed::FeedTurn& turnAt(int row) const { return *rows_[size_t(row)]; }
  const std::vector<feed::TurnPtr>& rows() const { return rows_; }
  // Every turn, filtered or not.
  const std::vector<feed::TurnPtr>& turns() const { return turns_; }
  // The row of a turn id among the shown turns (the first), or -1.
  Q_INVOKABLE int rowOfId(const QString& id) const;
  bool hasAi() const { return aiTurns_ > 0; }

  bool aiOnly() const { return aiOnly_; }
  void setAiOnly(bool on);
  bool isExpanded(const QString& id) const { return expanded_.contains(id); }
  void toggleExpanded(const QString& id);

  bool held() const { return held_; }
  // While held, changes wait; releasing applies them (true when there were some).
  void setHeld(bool held);
  bool hasPending() const { return pending_; }
  // Applies what changed since the last update (nothing when nothing did).
  void apply();
  // Updates applied so far (for tests and benchmarks).
  int updates() const { return generation_; }
  // The plain text of a turn for the clipboard.
  QString copyTextOf(int row) const;
  void setMarkdownToPlain(std::function<QString(const QString&)> fn) { markdownToPlain_ = std::move(fn); }

 signals:
  // After every applied update (rows are current).
  void updated();

 private:
  struct PartialState {
    QString text, translation;
    std::optional<QString> label;
    bool operator==(const PartialState&) const = default;
  };
  static constexpr int kClean = std::numeric_limits<int>::max();

  void markDirty(int from);
  void markFull() { full_ = true, markDirty(0); }
  void onTranscriptChanged();
  void applyNow(bool reset);
  // Groups the entries from `from` on (then the partials) again, changing `turns_` in place;
  // returns the index of the first turn that changed or is new.
  size_t regroup(int from, const std::array<EntryRef, 2>& partials);
  // Gives a turn changed at its entry `from` a new version.
  void touch(feed::FeedTurn& turn, int from) const;
  QString registryLook() const;
  bool shown(const feed::FeedTurn& t) const { return !aiOnly_ || t.hasAi(); }
  // The rows again from the turns (inside a model reset).
  void rebuildRows();
  void emitChanged(int first, int last);
  void noteSpeakers(const std::vector<feed::TurnPtr>& turns, size_t from);

  QPointer<TranscriptController> transcript_;
  QPointer<SpeakerConfig> speakers_;
  std::vector<feed::TurnPtr> turns_;
  std::vector<feed::TurnPtr> rows_;
  std::vector<int> rowTurn_;  // the turn index of each row
  int aiTurns_ = 0;
  bool aiOnly_ = false;
  QSet<QString> expanded_;

  bool held_ = false;
  bool pending_ = false;
  bool full_ = true;
  bool reset_ = true;
  int dirtyFrom_ = 0;
  int realCount_ = 0;  // entries in the transcript at the last update
  int labelsVersion_ = 0;
  std::array<PartialState, 2> partialState_;
  std::array<EntryRef, 2> partialEntry_;
  int generation_ = 0;
  // What the rows showed of each speaker at the last update: name, avatar, colour.
  QHash<QString, std::tuple<QString, QString, QRgb>> speakerLook_;
  QString registryLook_;  // registryLook() after the last update
  std::function<QString(const QString&)> markdownToPlain_;
};

}  // namespace parlivo
