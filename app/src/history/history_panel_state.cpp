/*
 * Holds what the history panel shows and runs its loading, searching, opening, renaming and
 * deleting. Taps enter through small methods that check their input and detach a coroutine; this
 * waits on the core client and stores the answer through setters that also rebuild the data
 * derived for QML, and a signal makes the view read it. After a wait, alive() ends steps whose
 * panel is gone, and generation counters drop answers to older searches and openings. The speaker
 * filter and time range leave rows_ untouched and change only the indices given to the line model.
 */
#include "history/history_panel_state.h"

#include <QQmlEngine>
#include <QUrl>

#include "async/detach.h"
#include "core_client/core_client.h"
#include "dialogs/draggable_dialog.h"
#include "history/history_text.h"
#include "parlivo/platform.h"
#include "screenshots/screenshot_files.h"

namespace parlivo {
namespace {

const QUrl kRenameDialog(QStringLiteral("qrc:/qt/qml/Parlivo/HistoryRenameDialog.qml"));
const QUrl kDeleteDialog(QStringLiteral("qrc:/qt/qml/Parlivo/HistoryDeleteDialog.qml"));

QVariantMap sessionItem(const SessionInfo& s) {
  return {{QStringLiteral("id"), s.id},
          {QStringLiteral("title"), s.title},
          {QStringLiteral("subtitle"),
           history::_stamp(s.startedAt) + QStringLiteral(" · ") + QString::number(s.count) + QStringLiteral(" 句")}};
}

QVariantMap hitItem(const SearchHit& h) {
  return {{QStringLiteral("title"), h.title},
          {QStringLiteral("clock"), history::_clock(h.timeMs)},
          {QStringLiteral("text"), history::_displayText(h.original)}};
}

QString failureText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

HistoryPanelState::HistoryPanelState(HistoryServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), lineModel_(this) {
  // The clock is settled first because the default llmConfig captures it. That default loads the
  // configuration at each call, not once here.
  if (!services_.clock) services_.clock = &systemClock();
  if (!services_.llmConfig) services_.llmConfig = [clock = services_.clock] { return LlmConfig::load(*clock); };
}

// A QPointer turns null only in ~QObject, after this class's members are gone. Setting closed_
// makes alive() false from the start of the destruction.
HistoryPanelState::~HistoryPanelState() { closed_ = true; }

void HistoryPanelState::attachView(QQuickItem* view) {
  // A later call may bring another view for the dialogs, but only the first one loads the list.
  view_ = view;
  if (attached_) return;
  attached_ = true;
  detach(_loadSessions(), "history: session list");
}

void HistoryPanelState::close() {
  if (closed_) return;
  // Set before the callback, so that pending steps and a second close() end early. The callback
  // comes last because it hides the panel.
  closed_ = true;
  debounce_.reset();
  if (services_.close) services_.close();
}

int HistoryPanelState::filter() const {
  if (!filter_) return 0;
  // The numbers match setFilter(): 0 for everyone, 1 for the user's own lines, 2 for the others.
  return *filter_ == SpeakerTag::SelfSpeaker ? 1 : 2;
}

QString HistoryPanelState::rangeStartText() const {
  // The range is held in doubles, so it is rounded to whole milliseconds first: 61499.6 becomes
  // 61500. Without a range the start is 0 and the end is the latest row's time.
  return history::_clock(qint64(std::round(range_ ? range_->startMs : 0)));
}

QString HistoryPanelState::rangeEndText() const {
  return history::_clock(qint64(std::round(range_ ? range_->endMs : double(_maxTimeMs()))));
}

QString HistoryPanelState::rangeLabel() const { return rangeStartText() + QStringLiteral(" – ") + rangeEndText(); }

QList<int> HistoryPanelState::_visibleLines() const { return history::_visibleLines(rows_, filter_, range_); }

void HistoryPanelState::setAskText(const QString& text) {
  if (text == askText_) return;
  askText_ = text;
  emit askTextChanged();
}

QStringList HistoryPanelState::templateTitles() const {
  QStringList titles;
  for (const AiTemplate& t : aiTemplates()) titles << t.title;
  return titles;
}

// sessionItems_ follows sessions_ one for one, so the index a tap passes to openListed(),
// renameListed() or deleteListed() finds the same entry in sessions_.
void HistoryPanelState::setSessions(QList<SessionInfo> sessions) {
  sessions_ = std::move(sessions);
  sessionItems_.clear();
  for (const SessionInfo& s : sessions_) sessionItems_ << sessionItem(s);
  emit sessionsChanged();
}

void HistoryPanelState::setHits(QList<SearchHit> hits) {
  hits_ = std::move(hits);
  hitItems_.clear();
  for (const SearchHit& h : hits_) hitItems_ << hitItem(h);
  emit hitsChanged();
}

QString HistoryPanelState::segmentButtonText(const SegmentInfo& segment) {
  // A summary of blanks only counts as none.
  return segment.summary.trimmed().isEmpty() ? QStringLiteral("生成摘要") : QStringLiteral("更新摘要");
}

void HistoryPanelState::setSegments(QList<SegmentInfo> segments) {
  segments_ = std::move(segments);
  segmentItems_.clear();
  for (const SegmentInfo& s : segments_) {
    // A segment from 5000 to 65000 ms reads "00:05 – 01:05"; one without an end stops after the
    // dash.
    const QString span = history::_clock(s.startMs) +
                         (s.endMs ? QStringLiteral(" – ") + history::_clock(*s.endMs) : QStringLiteral(" –"));
    segmentItems_ << QVariantMap{{QStringLiteral("id"), s.id},
                                 {QStringLiteral("heading"), QString::number(s.seq) + QStringLiteral(". ") + s.title},
                                 {QStringLiteral("span"), span},
                                 {QStringLiteral("summary"), s.summary.trimmed()},
                                 {QStringLiteral("summarizing"), summarizing_.contains(s.id)},
                                 {QStringLiteral("button"), segmentButtonText(s)}};
  }
  emit segmentsChanged();
}

void HistoryPanelState::setRows(QList<HistoryRow> rows) {
  // The line model reads rows_ through a pointer and still holds the old indices until
  // refreshLines(). No signal may go out in between, or the view could ask for a row that no
  // longer exists.
  rows_ = std::move(rows);
  maxTime_ = history::_maxTimeMs(rows_);
  shotCount_ = int(history::_shotPaths(rows_).size());
  refreshLines();
}

void HistoryPanelState::refreshLines() { lineModel_.reset(&rows_, _visibleLines()); }

void HistoryPanelState::_showToast(const QString& message, bool ok) {
  if (services_.toast) services_.toast(message, ok);
}

// --- list ----------------------------------------------------------------------------------

QCoro::Task<> HistoryPanelState::_loadSessions() {
  QPointer<HistoryPanelState> self(this);
  // A shared copy, so the client outlives the waits even when this state is destroyed during one.
  auto core = services_.core;
  loading_ = true;
  emit viewChanged();
  QList<SessionInfo> list;
  try {
    list = co_await core->listSessions(kListLimit);
  } catch (const std::exception& e) {
    // The spinner ends with the failure shown, instead of spinning until the panel closes.
    if (!alive(self)) co_return;
    setSessions({});
    loading_ = false;
    emit viewChanged();
    _showToast(QStringLiteral("读取历史记录失败：") + failureText(e), false);
    co_return;
  }
  if (!alive(self)) co_return;
  // An empty list is also what a store that cannot be opened answers: ask which it is.
  bool unavailable = false;
  if (list.isEmpty()) {
    try {
      unavailable = !co_await core->storeAvailable();
    } catch (const std::exception&) {
      // Unknown: the list stays an empty history.
    }
    if (!alive(self)) co_return;
  }
  storeUnavailable_ = unavailable;
  setSessions(std::move(list));
  loading_ = false;
  emit viewChanged();
}

// --- search --------------------------------------------------------------------------------

void HistoryPanelState::_onSearch(const QString& text) {
  if (closed_) return;
  searchText_ = text;
  emit viewChanged();
  // The new timer replaces the one for the previous text. The generation is raised when the timer
  // fires, not at the keystroke, so it counts searches that really start.
  debounce_ = services_.clock->start(kSearchDebounce, false, [this, text] { runSearch(text, ++searchGeneration_); });
}

void HistoryPanelState::runSearch(QString text, quint64 generation) {
  const QString query = text.trimmed();
  // Blank text clears the hits without asking the store. Its call has raised the generation too,
  // so a search still running drops its answer.
  if (query.isEmpty()) {
    setHits({});
    searching_ = false;
    emit viewChanged();
    return;
  }
  searching_ = true;
  emit viewChanged();
  // Everything the coroutine needs is passed as a parameter, which its frame keeps. The lambda
  // itself ends with runSearch(), so captures would dangle after the first wait.
  auto run = [](QPointer<HistoryPanelState> self, std::shared_ptr<CoreClient> core, QString q,
                quint64 gen) -> QCoro::Task<> {
    QList<SearchHit> found;
    try {
      found = co_await core->searchTranscript(q, kListLimit);
    } catch (const std::exception&) {
      // A failed search looks like one without hits; no toast is shown.
      found.clear();
    }
    // Only the latest search shows its hits.
    if (!self || !self->shown() || gen != self->searchGeneration_) co_return;
    self->setHits(std::move(found));
    self->searching_ = false;
    emit self->viewChanged();
  };
  detach(run(QPointer<HistoryPanelState>(this), services_.core, query, generation), "history: search");
}

// --- session view --------------------------------------------------------------------------

QCoro::Task<> HistoryPanelState::_openSession(SessionInfo session) {
  QPointer<HistoryPanelState> self(this);
  auto core = services_.core;
  // If one session is opened as number 1 and another as number 2 before the first answers, the
  // first finds 1 != 2 after its wait and leaves the state alone.
  const quint64 generation = ++openGeneration_;
  open_ = session;
  setSegments({});
  // Cleared before setRows(), which works out the visible lines with it. The speaker filter is
  // kept from session to session.
  range_.reset();
  loading_ = true;
  setRows({});
  emit viewChanged();

  QList<HistoryRow> rows;
  QList<SegmentInfo> segments;
  try {
    rows = co_await core->sessionTranscripts(session.id);
    segments = co_await core->listSegments(session.id);
  } catch (const std::exception& e) {
    if (!alive(self)) co_return;
    // An older opening that fails must not stop the spinner of a newer one, though its failure is
    // still told.
    if (generation == openGeneration_) {
      loading_ = false;
      emit viewChanged();
    }
    _showToast(QStringLiteral("读取历史记录失败：") + failureText(e), false);
    co_return;
  }
  // A later opening supersedes this one; its rows belong to that session.
  if (!alive(self) || generation != openGeneration_) co_return;
  loading_ = false;
  // _back() empties open_ without raising openGeneration_, so the generation alone does not show
  // that the session was left. In that case the rows are dropped and only the loading ends.
  if (open_ && open_->id == session.id) {
    setSegments(std::move(segments));
    setRows(std::move(rows));
    // Passes rows_ because the local `rows` has just been moved from.
    _loadUsage(QString::number(session.id), rows_);
  }
  emit viewChanged();
}

void HistoryPanelState::_loadUsage(const QString& sessionIdText, const QList<HistoryRow>& rows) {
  // Whole seconds up to the latest row, cut rather than rounded: 125999 ms gives 125. It is handed
  // over as the fallback for the stored usage.
  const qint64 fallbackSeconds = history::_maxTimeMs(rows) / 1000;
  std::optional<QString> stored;
  if (services_.platform)
    stored = services_.platform->preferences().stringValue(QStringLiteral("usage.") + sessionIdText);
  if (!shown()) return;
  usage_ = history::_usageLine(history::_readUsage(stored, fallbackSeconds));
  emit viewChanged();
}

void HistoryPanelState::_back() {
  // With open_ empty, an opening still waiting for its rows will not fill them in. The sessions
  // and hits stay as they were.
  open_.reset();
  setRows({});
  emit viewChanged();
}

void HistoryPanelState::_setFilter(std::optional<SpeakerTag> filter) {
  filter_ = filter;
  refreshLines();
  emit viewChanged();
}

void HistoryPanelState::_setRange(std::optional<history::TimeRange> range) {
  range_ = range;
  refreshLines();
  emit viewChanged();
}

void HistoryPanelState::setFilter(int filter) {
  // Any number other than 1 and 2 shows everyone.
  _setFilter(filter == 1   ? std::optional(SpeakerTag::SelfSpeaker)
             : filter == 2 ? std::optional(SpeakerTag::Others)
                           : std::nullopt);
}

void HistoryPanelState::openListed(int index) {
  if (index < 0 || index >= sessions_.size()) return;
  detach(_openSession(sessions_[index]), "history: open session");
}

void HistoryPanelState::openHit(int index) {
  if (index < 0 || index >= hits_.size()) return;
  const SearchHit& hit = hits_[index];
  // A hit carries no line count, so it is set to 0; the rows themselves are loaded by the id.
  SessionInfo session;
  session.id = hit.sessionId;
  session.title = hit.title;
  session.startedAt = hit.startedAt;
  session.count = 0;
  detach(_openSession(session), "history: open session");
}

void HistoryPanelState::openScreenshot(const QString& path) {
  const QStringList paths = history::_shotPaths(rows_);
  // A path that is not among the session's screenshots gives -1, raised to 0 so that the viewer
  // gets no negative index.
  const int index = std::max<int>(0, int(paths.indexOf(path)));
  if (services_.showScreenshotViewer) services_.showScreenshotViewer(path, paths, index);
}

void HistoryPanelState::showGallery() {
  if (services_.showScreenshotGallery) services_.showScreenshotGallery(_shots());
}

// --- rename and delete ---------------------------------------------------------------------

QCoro::Task<std::optional<QString>> HistoryPanelState::_promptRename(QString title) {
  QPointer<QQuickItem> view = view_;
  // The dialog is created in the view's own engine, so without a view or an engine there is
  // nothing to ask with and the rename ends as if cancelled.
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  if (!view || !engine) co_return std::nullopt;
  QVariantMap properties{{QStringLiteral("currentTitle"), title}};
  auto shown = showDraggableDialog(engine, view.data(), kRenameDialog, std::move(properties));
  const QVariant result = co_await std::move(shown);
  // No value means that the dialog was left without a title. A title of blanks comes back as an
  // empty string instead, and _rename() stops on that as well.
  if (!result.isValid() || result.isNull()) co_return std::nullopt;
  co_return result.toString().trimmed();
}

QCoro::Task<> HistoryPanelState::_rename(SessionInfo session) {
  QPointer<HistoryPanelState> self(this);
  auto core = services_.core;
  auto prompt = _promptRename(session.title);
  const std::optional<QString> title = co_await std::move(prompt);
  if (!title || title->isEmpty() || !alive(self)) co_return;
  // Told even when the panel closes meanwhile: the store holds the new title either way.
  const auto renamed = services_.renamed;
  co_await core->renameSession(session.id, *title);
  if (renamed) renamed(session.id, *title);
  if (!alive(self)) co_return;
  co_await _loadSessions();
  if (!alive(self) || !open_) co_return;
  // open_ is a copy of its own, so the open session's title changes only when the reloaded entry
  // is copied over it.
  for (const SessionInfo& listed : sessions_) {
    if (listed.id != open_->id) continue;
    open_ = listed;
    emit viewChanged();
    break;
  }
}

QCoro::Task<> HistoryPanelState::_deleteSession(SessionInfo session) {
  QPointer<HistoryPanelState> self(this);
  QPointer<QQuickItem> view = view_;
  QQmlEngine* engine = view ? qmlEngine(view.data()) : nullptr;
  if (!view || !engine) co_return;
  QVariantMap properties{{QStringLiteral("sessionTitle"), session.title}};
  auto shown = showDraggableDialog(engine, view.data(), kDeleteDialog, std::move(properties));
  const QVariant result = co_await std::move(shown);
  // Only a real bool `true` confirms. toBool() alone would also accept other values, such as the
  // number 1 or a non-empty text like "yes".
  if (!(result.typeId() == QMetaType::Bool && result.toBool()) || !alive(self)) co_return;
  co_await _deleteConfirmed(std::move(session));
}

QCoro::Task<> HistoryPanelState::_deleteConfirmed(SessionInfo session) {
  QPointer<HistoryPanelState> self(this);
  auto core = services_.core;
  // Carried on when the panel closes meanwhile: the live panel writes nothing more under the
  // session, then the store deletes it and its screenshots go with it.
  const auto deleting = services_.deleting;
  // The order matters: writing under the session stops first, then the store deletes it, then its
  // files go. An exception from either wait leaves the screenshots in place.
  if (deleting) co_await deleting(session.id);
  co_await core->deleteSession(session.id);
  removeSessionScreenshots(session.id);
  if (!alive(self)) co_return;
  // Another session may have been opened meanwhile; its rows stay on show.
  if (open_ && open_->id == session.id) {
    open_.reset();
    setRows({});
  }
  notice_ = QStringLiteral("已删除");
  emit viewChanged();
  co_await _loadSessions();
}

void HistoryPanelState::renameListed(int index) {
  if (index < 0 || index >= sessions_.size()) return;
  detach(_rename(sessions_[index]), "history: rename");
}

void HistoryPanelState::renameOpen() {
  // The session is copied into the coroutine, so going back while the dialog is up does not take
  // it away.
  if (open_) detach(_rename(*open_), "history: rename");
}

void HistoryPanelState::deleteListed(int index) {
  if (index < 0 || index >= sessions_.size()) return;
  // Handed over by value: a reload of sessions_ while the dialog is up can shift the positions,
  // but the deletion keeps to the entry that was tapped.
  detach(_deleteSession(sessions_[index]), "history: delete");
}

}  // namespace parlivo
