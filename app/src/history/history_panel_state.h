// The history panel's state: the session list, the search, the open session with its filters,
// segments and usage line, the AI panel, renaming, deleting, export, copy and push. QML
// (HistoryPanel.qml) binds to it and calls its invokables; tests drive the operations directly.
//
// Every step that changes the state after a wait first checks that the panel is still shown
// (not closed, not destroyed) and otherwise ends silently.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "async/clock.h"
#include "config/llm_config.h"
#include "core_client/records.h"
#include "history/history_line_model.h"
#include "history/history_rows.h"
#include "llm/ai_templates.h"

namespace parlivo {

class CoreClient;
class Platform;

// What the panel is given by the screen that opens it.
struct HistoryServices {
  std::shared_ptr<CoreClient> core;
  Platform* platform = nullptr;
  Clock* clock = nullptr;
  // The language model's configuration, read once per request (default: LlmConfig::load).
  std::function<LlmConfig()> llmConfig;
  // The opener's toast: a message and the success look (true) or the failure look.
  std::function<void(const QString& message, bool ok)> toast;
  // Hides the panel.
  std::function<void()> close;
  // A session was renamed in the store (its id and new title).
  std::function<void(qint64 id, const QString& title)> renamed;
  // A session is about to be deleted from the store: the live panel lets go of it when it is
  // its current one; the deletion waits for that.
  std::function<QCoro::Task<>(qint64 id)> deleting;
  // The screenshot viewer (the tapped path, every screenshot path of the session, the index) and
  // the gallery of the session's screenshots.
  std::function<void(const QString& path, const QStringList& paths, int index)> showScreenshotViewer;
  std::function<void(const QList<history::ScreenshotShot>& shots)> showScreenshotGallery;
};

class HistoryPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by openHistoryPanel")

  Q_PROPERTY(bool loading READ loading NOTIFY viewChanged)
  Q_PROPERTY(bool sessionOpen READ sessionOpen NOTIFY viewChanged)
  Q_PROPERTY(QString openTitle READ openTitle NOTIFY viewChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY viewChanged)
  Q_PROPERTY(QString searchText READ searchText NOTIFY viewChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY viewChanged)
  Q_PROPERTY(QVariantList sessions READ sessions NOTIFY sessionsChanged)
  Q_PROPERTY(bool storeUnavailable READ storeUnavailable NOTIFY viewChanged)
  Q_PROPERTY(QVariantList hits READ hits NOTIFY hitsChanged)
  Q_PROPERTY(int filter READ filter NOTIFY viewChanged)  // 0 all, 1 我, 2 对方
  Q_PROPERTY(bool rangeSet READ rangeSet NOTIFY viewChanged)
  Q_PROPERTY(double rangeStart READ rangeStart NOTIFY viewChanged)
  Q_PROPERTY(double rangeEnd READ rangeEnd NOTIFY viewChanged)
  Q_PROPERTY(double maxTimeMs READ maxTimeMs NOTIFY viewChanged)
  Q_PROPERTY(bool showRangeSlider READ showRangeSlider NOTIFY viewChanged)
  Q_PROPERTY(QString rangeLabel READ rangeLabel NOTIFY viewChanged)
  Q_PROPERTY(QString rangeStartText READ rangeStartText NOTIFY viewChanged)
  Q_PROPERTY(QString rangeEndText READ rangeEndText NOTIFY viewChanged)
  Q_PROPERTY(parlivo::HistoryLineModel* lines READ lines CONSTANT)
  Q_PROPERTY(QVariantList segments READ segments NOTIFY segmentsChanged)
  Q_PROPERTY(QString usage READ usage NOTIFY viewChanged)
  Q_PROPERTY(int shotCount READ shotCount NOTIFY viewChanged)
  Q_PROPERTY(bool hasRows READ hasRows NOTIFY viewChanged)
  Q_PROPERTY(bool aiOpen READ aiOpen NOTIFY aiChanged)
  Q_PROPERTY(bool aiBusy READ aiBusy NOTIFY aiChanged)
  Q_PROPERTY(QString aiText READ aiText NOTIFY aiChanged)
  Q_PROPERTY(QString aiError READ aiError NOTIFY aiChanged)
  Q_PROPERTY(bool hasAiError READ hasAiError NOTIFY aiChanged)
  Q_PROPERTY(QString askText READ askText WRITE setAskText NOTIFY askTextChanged)
  Q_PROPERTY(QStringList templateTitles READ templateTitles CONSTANT)

 public:
  static constexpr quint32 kListLimit = 200;
  static constexpr Millis kSearchDebounce{300};
  static constexpr qint64 kSliderAfterMs = 60000;

  explicit HistoryPanelState(HistoryServices services, QObject* parent = nullptr);
  ~HistoryPanelState() override;

  // The panel's item: dialogs open over it. The first display loads the session list.
  Q_INVOKABLE void attachView(QQuickItem* view);
  bool shown() const { return !closed_; }

  // --- the state, as the view reads it
  bool loading() const { return loading_; }
  bool sessionOpen() const { return open_.has_value(); }
  QString openTitle() const { return open_ ? open_->title : QString(); }
  const std::optional<SessionInfo>& openSession() const { return open_; }
  QString notice() const { return notice_.value_or(QString()); }
  bool hasNotice() const { return notice_.has_value(); }
  QString searchText() const { return searchText_; }
  bool searching() const { return searching_; }
  QVariantList sessions() const { return sessionItems_; }
  // The list is empty because the store cannot be opened (not because nothing is stored).
  bool storeUnavailable() const { return storeUnavailable_; }
  QVariantList hits() const { return hitItems_; }
  const QList<SessionInfo>& sessionList() const { return sessions_; }
  const QList<SearchHit>& hitList() const { return hits_; }
  int filter() const;
  std::optional<SpeakerTag> speakerFilter() const { return filter_; }
  bool rangeSet() const { return range_.has_value(); }
  double rangeStart() const { return range_ ? range_->startMs : 0; }
  double rangeEnd() const { return range_ ? range_->endMs : double(maxTime_); }
  double maxTimeMs() const { return double(maxTime_); }
  bool showRangeSlider() const { return maxTime_ > kSliderAfterMs; }
  QString rangeLabel() const;
  // The two ends of the range as session times ("mm:ss").
  QString rangeStartText() const;
  QString rangeEndText() const;
  HistoryLineModel* lines() { return &lineModel_; }
  QVariantList segments() const { return segmentItems_; }
  const QList<SegmentInfo>& segmentList() const { return segments_; }
  const QList<HistoryRow>& rows() const { return rows_; }
  QString usage() const { return usage_.value_or(QString()); }
  const std::optional<QString>& usageLine() const { return usage_; }
  int shotCount() const { return shotCount_; }
  bool hasRows() const { return !rows_.isEmpty(); }
  bool isSummarizing(qint64 segmentId) const { return summarizing_.contains(segmentId); }
  bool aiOpen() const { return aiOpen_; }
  bool aiBusy() const { return aiBusy_; }
  QString aiText() const { return aiText_; }
  QString aiError() const { return aiError_.value_or(QString()); }
  bool hasAiError() const { return aiError_.has_value(); }
  QString askText() const { return askText_; }
  void setAskText(const QString& text);
  QStringList templateTitles() const;

  qint64 _maxTimeMs() const { return maxTime_; }
  QList<int> _visibleLines() const;
  QList<history::ScreenshotShot> _shots() const { return history::_shots(rows_); }
  QStringList _transcriptLines() const { return history::_transcriptLines(rows_); }
  QString _exportMarkdown() const { return history::_exportMarkdown(open_, rows_); }
  QString _exportText() const { return history::_exportText(open_, rows_); }

  // --- operations (the view's taps start them; tests await them)
  QCoro::Task<> _loadSessions();
  void _onSearch(const QString& text);
  QCoro::Task<> _openSession(SessionInfo session);
  void _loadUsage(const QString& sessionIdText, const QList<HistoryRow>& rows);
  QCoro::Task<> _rename(SessionInfo session);
  QCoro::Task<std::optional<QString>> _promptRename(QString title);
  QCoro::Task<> _deleteSession(SessionInfo session);
  // What a confirmed deletion does: the live panel lets go of the session, the store deletes
  // it, its screenshot files go, and the list is loaded again.
  QCoro::Task<> _deleteConfirmed(SessionInfo session);
  void _showToast(const QString& message, bool ok = true);
  void _back();
  void _setFilter(std::optional<SpeakerTag> filter);
  void _setRange(std::optional<history::TimeRange> range);

  // Export, copy and push.
  void _export();
  QCoro::Task<> _exportFile();
  QCoro::Task<> _push();

  // The AI panel and the segment summaries.
  using AiJob = std::function<QCoro::Task<QString>(LlmConfig)>;
  QCoro::Task<> _runAi(AiJob job);
  QCoro::Task<> _generateSummary();
  QCoro::Task<> _runTemplate(AiTemplate aiTemplate);
  QCoro::Task<> _ask();
  QCoro::Task<> _summarizeAllSegments();
  QCoro::Task<> _summarizeSegment(qint64 segmentId);
  void _openAi();  // the foot's "AI 总结"
  void _closeAi();

  // --- the view's taps
  Q_INVOKABLE void close();
  Q_INVOKABLE void search(const QString& text) { _onSearch(text); }
  Q_INVOKABLE void openListed(int index);
  Q_INVOKABLE void openHit(int index);
  Q_INVOKABLE void back() { _back(); }
  Q_INVOKABLE void renameListed(int index);
  Q_INVOKABLE void renameOpen();
  Q_INVOKABLE void deleteListed(int index);
  Q_INVOKABLE void setFilter(int filter);
  Q_INVOKABLE void setRange(double startMs, double endMs) { _setRange(history::TimeRange{startMs, endMs}); }
  Q_INVOKABLE void resetRange() { _setRange(std::nullopt); }
  Q_INVOKABLE void openScreenshot(const QString& path);
  Q_INVOKABLE void showGallery();
  Q_INVOKABLE void copyText() { _export(); }
  Q_INVOKABLE void exportFile();
  Q_INVOKABLE void push();
  Q_INVOKABLE void openAi() { _openAi(); }
  Q_INVOKABLE void closeAi() { _closeAi(); }
  Q_INVOKABLE void generateSummary();
  Q_INVOKABLE void runTemplate(int index);
  Q_INVOKABLE void ask();
  Q_INVOKABLE void summarizeAllSegments();
  Q_INVOKABLE void summarizeSegment(qint64 segmentId);

  // "生成摘要", or "更新摘要" once the segment has a summary.
  static QString segmentButtonText(const SegmentInfo& segment);

 signals:
  void viewChanged();
  void sessionsChanged();
  void hitsChanged();
  void segmentsChanged();
  void aiChanged();
  void askTextChanged();

 private:
  void setSessions(QList<SessionInfo> sessions);
  void setHits(QList<SearchHit> hits);
  void setSegments(QList<SegmentInfo> segments);
  void setRows(QList<HistoryRow> rows);  // with what the view derives from them
  void refreshLines();
  void runSearch(QString text, quint64 generation);
  static bool alive(const QPointer<HistoryPanelState>& self) { return self && self->shown(); }

  HistoryServices services_;
  QPointer<QQuickItem> view_;
  bool closed_ = false;
  bool attached_ = false;

  QList<SessionInfo> sessions_;
  QVariantList sessionItems_;
  bool storeUnavailable_ = false;
  std::optional<SessionInfo> open_;
  quint64 openGeneration_ = 0;
  QList<HistoryRow> rows_;
  qint64 maxTime_ = 0;
  int shotCount_ = 0;
  std::optional<QString> usage_;
  bool loading_ = true;
  std::optional<QString> notice_;
  QString searchText_;
  std::unique_ptr<ClockTimer> debounce_;
  quint64 searchGeneration_ = 0;
  QList<SearchHit> hits_;
  QVariantList hitItems_;
  bool searching_ = false;
  std::optional<SpeakerTag> filter_;
  std::optional<history::TimeRange> range_;
  HistoryLineModel lineModel_;
  QList<SegmentInfo> segments_;
  QVariantList segmentItems_;
  QSet<qint64> summarizing_;
  bool aiOpen_ = false;
  bool aiBusy_ = false;
  QString aiText_;
  std::optional<QString> aiError_;
  QString askText_;
};

}  // namespace parlivo
