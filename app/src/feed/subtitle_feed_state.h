// The state of the caption feed `SubtitleFeed`: its turns (FeedTurnModel), the "只看 AI"
// filter, and the scrolling rules: pinned to the end while within 48 px of it, rebuilds held
// back while the list moves and for 250 ms after, auto-scroll on new lines, the jump-to-bottom
// button, the sticky speaker header (at most every 120 ms, and always for the position the list
// comes to rest at, or whose tiles a rebuild moved), the speaker jump rail and the
// reveal of a turn that is not built by halving the scroll range.
//
// QML makes one per shown feed (`SubtitleFeedState { panel: …; view: list }`), over the screen
// that shows it (a FeedHost); tests make it with `init` and a fake viewport. Timed rules run on
// the injected Clock.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "common/alive_guard.h"
#include "feed/feed_host.h"
#include "feed/feed_turn_model.h"
#include "feed/feed_viewport.h"

namespace parlivo {

class Clock;
class ClockTimer;
class SpeakerConfig;
class TranscriptController;

class SubtitleFeedState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(parlivo::FeedHost* panel READ panel WRITE setPanel NOTIFY ready)
  Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
  Q_PROPERTY(parlivo::FeedTurnModel* turns READ turns NOTIFY ready)
  Q_PROPERTY(bool aiOnly READ aiOnly NOTIFY aiOnlyChanged)
  Q_PROPERTY(bool hasAi READ hasAi NOTIFY rebuilt)
  Q_PROPERTY(bool pinned READ pinned NOTIFY pinnedChanged)
  Q_PROPERTY(bool scrolling READ scrolling NOTIFY scrollingChanged)
  Q_PROPERTY(bool showJumpButton READ showJumpButton NOTIFY rebuilt)
  Q_PROPERTY(QVariantList railSpeakers READ railSpeakers NOTIFY railChanged)
  Q_PROPERTY(QString sticky READ sticky NOTIFY stickyChanged)
  Q_PROPERTY(bool stickyShown READ stickyShown NOTIFY stickyChanged)
  Q_PROPERTY(QString stickyLabel READ stickyLabel NOTIFY stickyChanged)
  Q_PROPERTY(QString stickyAvatar READ stickyAvatar NOTIFY stickyChanged)
  Q_PROPERTY(QColor stickyColor READ stickyColor NOTIFY stickyChanged)
  Q_PROPERTY(bool stickyLive READ stickyLive NOTIFY stickyChanged)
  Q_PROPERTY(QString directionLabel READ directionLabel NOTIFY ready)

 public:
  static constexpr double kPinSlackPx = 48;
  static constexpr int kHoldMs = 250;
  static constexpr int kStickyEveryMs = 120;
  static constexpr int kJumpMs = 220;
  static constexpr int kRevealSteps = 16;

  explicit SubtitleFeedState(QObject* parent = nullptr);
  ~SubtitleFeedState() override;

  // For C++ (tests): the feed over a transcript and a registry, with a clock.
  void init(TranscriptController* transcript, SpeakerConfig* speakers, Clock& clock);
  void setViewport(std::unique_ptr<FeedViewport> viewport);
  FeedViewport* viewport() const { return viewport_.get(); }

  FeedHost* panel() const { return panel_; }
  void setPanel(FeedHost* panel);
  QQuickItem* view() const { return view_; }
  void setView(QQuickItem* view);
  FeedTurnModel* turns() const { return turns_; }
  bool aiOnly() const { return turns_ && turns_->aiOnly(); }
  bool hasAi() const { return turns_ && turns_->hasAi(); }
  bool pinned() const { return pinned_; }
  bool scrolling() const { return scrolling_; }
  bool showJumpButton() const { return showJumpButton_; }
  QVariantList railSpeakers() const;
  QStringList railLabels() const;
  QString sticky() const { return sticky_; }
  bool stickyShown() const { return stickyRow() >= 0; }
  QString stickyLabel() const;
  QString stickyAvatar() const;
  QColor stickyColor() const;
  bool stickyLive() const;
  QString directionLabel() const;
  std::optional<int> jumpCursor(const QString& label) const;

  // Scroll notifications from the list (every movement counts, the feed's own jumps too).
  Q_INVOKABLE void scrollStarted();
  Q_INVOKABLE void scrollUpdated() { scrollStarted(); }
  Q_INVOKABLE void scrollEnded();
  // The list's offset changed.
  Q_INVOKABLE void positionChanged();
  // The list's width or height changed.
  void viewportResized();

  Q_INVOKABLE void toggleAiOnly();
  Q_INVOKABLE void toggleTurn(const QString& turnId);
  Q_INVOKABLE void jumpToBottom();
  Q_INVOKABLE void jumpToSpeaker(const QString& label);
  Q_INVOKABLE void jumpToRow(int row);
  // Copies a turn's text to the clipboard (toast "已复制").
  Q_INVOKABLE void copyTurn(int row);
  // Removes all entries of a turn from the transcript (after the dialog said so).
  Q_INVOKABLE void deleteTurn(const QString& turnId);
  Q_INVOKABLE QString deleteMessage(int row) const;
  // The speaker editor for a whole turn, or for one line of it.
  Q_INVOKABLE void openEditor(int row);
  Q_INVOKABLE void openEditorFor(int row, int entryIndex);
  // The screenshot viewer on a screenshot turn.
  Q_INVOKABLE void openScreenshot(int row);

  QCoro::Task<> _jumpToTurn(int row);
  QCoro::Task<> _revealIndex(int row);
  // The rules' steps, callable by tests.
  void _autoScroll();
  void _updateSticky();

  // QQmlParserStatus
  void classBegin() override {}
  void componentComplete() override;

 signals:
  void ready();
  void viewChanged();
  void aiOnlyChanged();
  void pinnedChanged();
  void scrollingChanged();
  void rebuilt();
  void railChanged();
  void stickyChanged();
  void toast(const QString& message, bool ok);

 private:
  struct RailSpeaker {
    QString label, avatar;
    QColor color;
  };

  bool attached() const { return viewport_ && viewport_->attached(); }
  void setScrolling(bool on);
  void setPinned(bool on);
  void requestRebuild();
  void rebuild();
  void onModelUpdated();
  void recomputeRail();
  void setSticky(const QString& id);
  void updateStickyAfterFrame();
  int stickyRow() const;
  void jump(double offset);
  // Jumps to the end after the next frame, if the list still sits more than 1 px above it.
  void jumpToEndAfterFrame();
  QCoro::Task<> nextFrame();
  QList<EntryRef> entriesOfRow(int row) const;

  QPointer<FeedHost> panel_;
  QPointer<QQuickItem> view_;
  QPointer<TranscriptController> transcript_;
  QPointer<SpeakerConfig> speakers_;
  Clock* clock_ = nullptr;
  FeedTurnModel* turns_ = nullptr;
  std::unique_ptr<FeedViewport> viewport_;
  AliveGuard alive_;
  bool complete_ = false;

  bool pinned_ = true;
  bool scrolling_ = false;
  bool rebuildPending_ = false;
  bool followingResize_ = false;  // a pinned list returns to its end after a resize
  bool showJumpButton_ = false;
  std::unique_ptr<ClockTimer> holdTimer_;
  QString sticky_;
  std::optional<qint64> lastStickyAt_;
  std::unique_ptr<ClockTimer> stickyTimer_;  // the recompute after a throttled position
  QHash<QString, int> jumpCursor_;
  int lastCount_ = 0;
  std::optional<QString> lastSignature_;
  int lastLabelsVersion_ = 0;
  std::optional<QString> lastTail_;
  std::vector<RailSpeaker> rail_;
};

}  // namespace parlivo
