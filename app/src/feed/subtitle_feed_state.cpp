/*
 * Turns list movements, transcript changes and clicks into what the caption feed shows: its turns,
 * pinning, the sticky speaker header, the jump rail and the jump button. Notifications from the
 * viewport arrive as scroll start, scroll end, position and resize; they set the scrolling and
 * pinned flags, and these decide whether a rebuild or an auto-scroll runs now or waits. Work that
 * needs finished layout is queued for the next frame or, in the jumps to a turn, awaited as a
 * coroutine. Such work can outlive the feed or its list, so it carries an alive token and checks
 * that before touching members, then checks that the list is still attached. Nothing useful
 * happens until init has supplied transcript, speakers and clock.
 */
#include "feed/subtitle_feed_state.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

#include "async/clock.h"
#include "async/detach.h"
#include "feed/list_viewport.h"
#include "speakers/speaker_config.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

SubtitleFeedState::SubtitleFeedState(QObject* parent) : QObject(parent) {}

// The alive guard ends first because destroying the viewport runs its waiting frame calls and the
// animation's completion. They come back into this object's lambdas, which must find the token
// dead and return.
SubtitleFeedState::~SubtitleFeedState() {
  alive_.end();
  holdTimer_.reset();
  stickyTimer_.reset();
  viewport_.reset();
}

// Takes effect once: later calls, and calls without a transcript or speakers, return at the guard.
// That lets both setPanel and componentComplete call it, whichever comes last.
void SubtitleFeedState::init(TranscriptController* transcript, SpeakerConfig* speakers, Clock& clock) {
  if (turns_ || !transcript || !speakers) return;
  transcript_ = transcript;
  speakers_ = speakers;
  clock_ = &clock;
  turns_ = new FeedTurnModel(transcript, speakers, this);
  connect(turns_, &FeedTurnModel::updated, this, &SubtitleFeedState::onModelUpdated);
  // After the turn model, which follows the same notification.
  connect(transcript, &TranscriptController::changed, this, &SubtitleFeedState::_autoScroll);
  showJumpButton_ = !pinned_;
  recomputeRail();
  emit ready();
  emit rebuilt();
}

void SubtitleFeedState::setPanel(FeedHost* panel) {
  if (panel_ == panel) return;
  panel_ = panel;
  // QML may set the panel before or after its other properties, so the panel is only used here
  // once the component is complete; before that, componentComplete picks it up.
  if (complete_ && panel_ && panel_->transcript()) {
    init(panel_->transcript(), panel_->speakers(), panel_->clock());
    if (turns_) turns_->setMarkdownToPlain(panel_->markdownToPlain());
  }
}

void SubtitleFeedState::setView(QQuickItem* view) {
  if (view_ == view) return;
  view_ = view;
  if (!view) {
    // The reset empties the pointer before the old viewport is destroyed, so frame calls flushed
    // by its destructor see an unattached feed and do nothing to the list.
    viewport_.reset();
  } else {
    ListViewport::Listener listener;
    listener.scrollStarted = [this] { scrollStarted(); };
    listener.scrollUpdated = [this] { scrollUpdated(); };
    listener.scrollEnded = [this] { scrollEnded(); };
    listener.positionChanged = [this] { positionChanged(); };
    listener.resized = [this] { viewportResized(); };
    viewport_ = std::make_unique<ListViewport>(view, std::move(listener));
    // A feed shown for the first time starts at its newest line.
    if (pinned_) jumpToEndAfterFrame();
  }
  emit viewChanged();
}

void SubtitleFeedState::setViewport(std::unique_ptr<FeedViewport> viewport) { viewport_ = std::move(viewport); }

void SubtitleFeedState::componentComplete() {
  complete_ = true;
  if (panel_ && panel_->transcript()) {
    init(panel_->transcript(), panel_->speakers(), panel_->clock());
    if (turns_) turns_->setMarkdownToPlain(panel_->markdownToPlain());
  }
}

QString SubtitleFeedState::directionLabel() const { return panel_ ? panel_->directionLabel() : QString(); }

// --- hold-back and rebuilds

void SubtitleFeedState::scrollStarted() {
  // Drops the countdown of an earlier scroll end, which would otherwise lift the hold in the
  // middle of this movement.
  holdTimer_.reset();
  setScrolling(true);
}

// The hold outlasts the movement by 250 ms. A new start cancels the countdown and a new end
// replaces it, so a series of quick flicks counts as one scroll and is followed by one release.
void SubtitleFeedState::scrollEnded() {
  if (!clock_) return;
  const AliveToken alive = alive_.token();
  holdTimer_ = clock_->start(Millis(kHoldMs), false, [this, alive] {
    if (alive) setScrolling(false);
  });
}

void SubtitleFeedState::setScrolling(bool on) {
  if (scrolling_ == on || !turns_) return;
  scrolling_ = on;
  emit scrollingChanged();
  if (on) {
    turns_->setHeld(true);
    return;
  }
  // Read before the hold is lifted, as it asks about the lines that came during the hold.
  const bool held = turns_->hasPending();
  turns_->setHeld(false);
  if (rebuildPending_) rebuild();
  // Lines that came while held follow the pinned list too.
  if (held && pinned_ && attached()) jumpToEndAfterFrame();
}

// Any number of requests made during a scroll collapse into one flag, and setScrolling runs a
// single rebuild when the hold ends.
void SubtitleFeedState::requestRebuild() {
  if (scrolling_) {
    rebuildPending_ = true;
    return;
  }
  rebuild();
}

void SubtitleFeedState::rebuild() {
  rebuildPending_ = false;
  if (!turns_) return;
  turns_->apply();
  // Set before rebuilt is emitted, because that signal is what makes QML read showJumpButton
  // again.
  showJumpButton_ = !pinned_;
  recomputeRail();
  emit rebuilt();
  updateStickyAfterFrame();
}

void SubtitleFeedState::onModelUpdated() {
  // During a scroll the button keeps its old state; the change of pinning has already asked for a
  // rebuild, which updates it after the hold.
  if (!scrolling_) showJumpButton_ = !pinned_;
  recomputeRail();
  // The sticky id may be unchanged while the turn behind it has a new label, colour or live state,
  // and those properties are announced by the same signal.
  emit stickyChanged();
  emit rebuilt();
  updateStickyAfterFrame();
}

void SubtitleFeedState::updateStickyAfterFrame() {
  // New or changed tiles move the others: the header follows once the list has laid them out.
  if (!attached()) return;
  const AliveToken alive = alive_.token();
  viewport_->afterNextFrame([this, alive] {
    if (alive) _updateSticky();
  });
}

// --- position, pinning, auto-scroll

void SubtitleFeedState::setPinned(bool on) {
  if (pinned_ == on) return;
  pinned_ = on;
  emit pinnedChanged();
  requestRebuild();
}

void SubtitleFeedState::viewportResized() {
  // A pinned list keeps its newest line in view when the window changes size: until the list
  // has laid its tiles out at the new size and come back to its end, the moves of its own
  // re-layout do not unpin it.
  if (!pinned_ || !attached()) return;
  // While this is set, positionChanged leaves the pin alone. Otherwise a re-layout that pushes the
  // end more than 48 px away would look like the user scrolling up.
  followingResize_ = true;
  const AliveToken alive = alive_.token();
  viewport_->afterNextFrame([this, alive] {
    if (!alive) return;
    followingResize_ = false;
    // If the user or an animation moves the list by now, that movement decides where it goes.
    if (!attached() || viewport_->moving()) return;
    const double end = viewport_->maxExtent();
    if (end - viewport_->offset() > 1) jump(end);
  });
}

void SubtitleFeedState::positionChanged() {
  if (!attached()) return;
  // With the end at 1000, an offset of 960 is 40 px away and pins the list, while 940 is 60 px
  // away and unpins it.
  if (!followingResize_) setPinned(viewport_->maxExtent() - viewport_->offset() <= kPinSlackPx);
  _updateSticky();
}

// Setting the offset directly does not make the list report a movement, so the jump brackets
// itself as a scroll. Rebuilds are therefore held during the jump and for 250 ms after it.
void SubtitleFeedState::jump(double offset) {
  scrollStarted();
  viewport_->jumpTo(offset);
  scrollEnded();
}

void SubtitleFeedState::jumpToEndAfterFrame() {
  const AliveToken alive = alive_.token();
  viewport_->afterNextFrame([this, alive] {
    // A scroll that began while waiting for the frame wins over the jump.
    if (!alive || !attached() || scrolling_) return;
    const double end = viewport_->maxExtent();
    if (end - viewport_->offset() > 1) jump(end);
  });
}

void SubtitleFeedState::_autoScroll() {
  if (!transcript_) return;
  const std::vector<EntryRef>& entries = transcript_->entries();
  const QString signature = feed::autoScrollSignature(*transcript_);
  // The three remembered values are exchanged before any return, so each change is compared once
  // and a skipped one is not taken for new on the next call.
  const int previousCount = std::exchange(lastCount_, int(entries.size()));
  const std::optional<QString> previousSignature = std::exchange(lastSignature_, signature);
  const int previousLabels = std::exchange(lastLabelsVersion_, transcript_->labelsVersion());
  // Renaming speakers never scrolls.
  if (previousLabels != lastLabelsVersion_) return;
  if (previousCount == lastCount_ && previousSignature == signature) return;
  const std::optional<QString> tail = entries.empty() ? std::nullopt : std::optional(feed::entryId(*entries.back()));
  const bool tailNew = tail != lastTail_;
  // Stored before the scrolling checks: a question or note that arrives during a scroll does not
  // force a jump later, when some other change comes in.
  lastTail_ = tail;
  const bool special =
      !entries.empty() && (entries.back()->aiKind || entries.back()->isNote || entries.back()->isSegmentMarker);
  if (scrolling_) return;
  if (attached() && viewport_->moving()) return;
  // A new question, answer, note or segment marker always brings the list to its end.
  const bool forced = tailNew && special;
  if (!forced && !pinned_) return;
  if (attached()) jumpToEndAfterFrame();
  // Pins even when no list is attached, so that a view set later starts at the end.
  if (forced) setPinned(true);
}

void SubtitleFeedState::jumpToBottom() {
  if (!attached()) return;
  const AliveToken alive = alive_.token();
  scrollStarted();
  // The completion also runs when ListViewport stops the animation early, so the scroll started
  // above is still ended and the hold cannot stay on.
  viewport_->animateTo(viewport_->maxExtent(), kJumpMs, [this, alive] {
    if (!alive) return;
    // Tiles built on the way can move the end: settle on it.
    if (attached() && viewport_->maxExtent() - viewport_->offset() > 1) viewport_->jumpTo(viewport_->maxExtent());
    scrollEnded();
  });
  setPinned(true);
}

// --- sticky header

void SubtitleFeedState::_updateSticky() {
  if (!attached() || !clock_ || !turns_) return;
  const qint64 now = clock_->monotonicMs();
  if (lastStickyAt_ && now - *lastStickyAt_ < kStickyEveryMs) {
    // The position the list came to rest at still gets its header, once the 120 ms are up.
    if (!stickyTimer_) {
      const AliveToken alive = alive_.token();
      // If the last run was at 1000 ms and this call comes at 1050, the timer runs for the
      // remaining 70 ms. Further calls until then share it.
      stickyTimer_ = clock_->start(Millis(kStickyEveryMs - (now - *lastStickyAt_)), false, [this, alive] {
        if (!alive) return;
        // Moving the timer out keeps it alive until this callback ends and leaves the member
        // empty, so that _updateSticky can start another if it is still too early.
        auto done = std::move(stickyTimer_);
        _updateSticky();
      });
    }
    return;
  }
  lastStickyAt_ = now;
  if (!viewport_->laidOut()) return;
  // Positions relative to the list's top edge; the header sits above the list and names the
  // turn under the edge: one that reaches above it and still covers more than 4 px below it.
  // A tile that has gone above the edge (the list at rest in the gap between two tiles) is not
  // under it. The list may still report tiles of rows the model has just dropped.
  const auto underEdge = [](const TileGeometry& g) { return g.top <= 1 && g.top + g.height > 4; };
  const auto [first, built] = viewport_->builtRange();
  const int last = std::min(built, turns_->rowCount() - 1);
  int candidate = -1;
  double candidateTop = 0;
  // A first row of -1 means nothing is built and skips the loop. When several tiles pass the test,
  // the lowest one wins.
  for (int row = std::max(first, 0); first >= 0 && row <= last; ++row) {
    const std::optional<TileGeometry> g = viewport_->tileGeometry(row);
    if (g && underEdge(*g)) {
      candidate = row;
      candidateTop = g->top;
    }
  }
  // Keep the named turn while it is under the edge; take another once its own header has gone
  // 10 px above the edge; otherwise name none.
  const int current = stickyRow();
  if (current >= 0) {
    const std::optional<TileGeometry> g = viewport_->tileGeometry(current);
    if (g && underEdge(*g)) return;
  }
  // A tile whose top is at -8 is under the edge but still shows its own header, so nothing is
  // named; at -14 it is.
  if (candidate >= 0 && -candidateTop > 10)
    setSticky(turns_->turnAt(candidate).id);
  else
    setSticky(QString());
}

void SubtitleFeedState::setSticky(const QString& id) {
  if (sticky_ == id) return;
  sticky_ = id;
  emit stickyChanged();
  // The rail highlights the speaker of the sticky turn, so it changes along with it.
  emit railChanged();
}

// The row is looked up from the id on each call because rows shift as turns come and go; a turn
// that no longer exists gives -1 and hides the header.
int SubtitleFeedState::stickyRow() const { return sticky_.isEmpty() || !turns_ ? -1 : turns_->rowOfId(sticky_); }

QString SubtitleFeedState::stickyLabel() const {
  const int row = stickyRow();
  return row < 0 ? QString() : turns_->turnAt(row).speaker->label();
}

QString SubtitleFeedState::stickyAvatar() const {
  const int row = stickyRow();
  return row < 0 ? QString() : turns_->turnAt(row).speaker->avatar;
}

QColor SubtitleFeedState::stickyColor() const {
  const int row = stickyRow();
  return row < 0 ? QColor() : turns_->turnAt(row).speaker->color;
}

bool SubtitleFeedState::stickyLive() const {
  const int row = stickyRow();
  return row >= 0 && turns_->turnAt(row).live();
}

// --- jump rail

void SubtitleFeedState::recomputeRail() {
  // Collects each speaker label once, in order of first appearance, with the user's own entries
  // moved to the end. Segment markers are skipped.
  std::vector<RailSpeaker> others, selves;
  QSet<QString> seen;
  if (turns_) {
    for (const feed::TurnPtr& t : turns_->rows()) {
      if (t->entries.front()->isSegmentMarker) continue;
      const QString label = t->speaker->label();
      if (seen.contains(label)) continue;
      seen.insert(label);
      (t->speaker->isSelf ? selves : others).push_back({label, t->speaker->avatar, t->speaker->color});
    }
  }
  others.insert(others.end(), selves.begin(), selves.end());
  // With a single speaker there is nothing to choose between, so the rail stays empty.
  if (others.size() < 2) others.clear();
  // An unchanged rail is not announced, which spares QML from rebuilding it on each transcript
  // update.
  const bool same = others.size() == rail_.size() &&
                    std::equal(others.begin(), others.end(), rail_.begin(), [](const auto& a, const auto& b) {
                      return a.label == b.label && a.avatar == b.avatar && a.color == b.color;
                    });
  if (same) return;
  rail_ = std::move(others);
  emit railChanged();
}

QVariantList SubtitleFeedState::railSpeakers() const {
  const QString highlighted = stickyLabel();
  QVariantList out;
  for (const RailSpeaker& s : rail_) {
    out << QVariantMap{{QStringLiteral("label"), s.label},
                       {QStringLiteral("avatar"), s.avatar},
                       {QStringLiteral("color"), s.color},
                       {QStringLiteral("highlighted"), !highlighted.isEmpty() && s.label == highlighted},
                       {QStringLiteral("tooltip"), s.label + QStringLiteral("（点此定位，可连续点往前看）")}};
  }
  return out;
}

QStringList SubtitleFeedState::railLabels() const {
  QStringList out;
  for (const RailSpeaker& s : rail_) out << s.label;
  return out;
}

std::optional<int> SubtitleFeedState::jumpCursor(const QString& label) const {
  auto it = jumpCursor_.constFind(label);
  return it == jumpCursor_.constEnd() ? std::nullopt : std::optional(*it);
}

void SubtitleFeedState::jumpToSpeaker(const QString& label) {
  if (!turns_) return;
  std::vector<int> rows;
  for (size_t i = 0; i < turns_->rows().size(); ++i)
    if (turns_->rows()[i]->speaker->label() == label) rows.push_back(int(i));
  if (rows.empty()) return;
  const int n = int(rows.size());
  auto it = jumpCursor_.constFind(label);
  // Starts at the speaker's last turn and steps back on each call, wrapping round: with three
  // turns the positions go 2, 1, 0, 2. The first modulo keeps a stored position valid when turns
  // have since been removed: 2 with two turns left counts as 0 and gives 1.
  const int position = it == jumpCursor_.constEnd() ? n - 1 : ((*it % n) + n - 1) % n;
  jumpCursor_[label] = position;
  detach(_jumpToTurn(rows[size_t(position)]), "jump to a speaker's turn");
}

void SubtitleFeedState::jumpToRow(int row) { detach(_jumpToTurn(row), "jump to a turn"); }

// --- jumps to a turn

namespace {

// Resumes after the next frame. A call the viewport drops (it has no list, or goes first)
// resumes on a later turn of the event loop instead, so that the waiting step ends rather than
// staying suspended for good.
struct FrameAwaiter {
  class Resume {
   public:
    explicit Resume(std::coroutine_handle<> h) : h_(h) {}
    Resume(const Resume&) = delete;
    Resume& operator=(const Resume&) = delete;
    // Still holding the handle means the call was dropped unrun. Resuming through the event loop
    // keeps the coroutine from running inside the destructor of whatever dropped it, possibly the
    // viewport.
    ~Resume() {
      if (!h_ || !QCoreApplication::instance()) return;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h = h_] { h.resume(); }, Qt::QueuedConnection);
    }
    void operator()() {
      // The handle is cleared before resuming, so the destructor cannot resume the coroutine a
      // second time.
      if (auto h = std::exchange(h_, {})) h.resume();
    }

   private:
    std::coroutine_handle<> h_;
  };

  FeedViewport* viewport;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    // std::function needs a copyable callable and Resume is not one; sharing it also means that
    // only the loss of the last copy counts as a drop.
    viewport->afterNextFrame([resume = std::make_shared<Resume>(h)] { (*resume)(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<> SubtitleFeedState::nextFrame() { co_await FrameAwaiter{viewport_.get()}; }

QCoro::Task<> SubtitleFeedState::_jumpToTurn(int row) {
  const AliveToken alive = alive_.token();
  if (!turns_ || row < 0 || row >= turns_->rowCount() || !attached()) co_return;
  // Auto-scroll stops following.
  setPinned(false);
  // Rows can shift while the reveal waits for frames, so the turn is remembered by id and its row
  // looked up again afterwards.
  const QString id = turns_->turnAt(row).id;
  if (!viewport_->isBuilt(row)) co_await _revealIndex(row);
  if (!alive || !attached()) co_return;
  const int now = turns_->rowOfId(id);
  if (now < 0) co_return;
  const std::optional<TileGeometry> g = viewport_->tileGeometry(now);
  if (!g) co_return;
  // Leaves 6% of the viewport above the turn: at offset 1000, with the tile 300 px down a 500 px
  // viewport, the target is 1270 and the tile ends up 30 px below the top edge.
  const double target = viewport_->offset() + g->top - 0.06 * viewport_->viewportHeight();
  jump(std::clamp(target, viewport_->minExtent(), viewport_->maxExtent()));
}

// Binary search over the scroll range: jump to the middle, wait a frame for tiles to be built,
// then compare the built rows with the wanted one. With a range of 0 to 8000 and rows 40 to 52
// built at 4000, row 60 continues at 6000 and row 10 at 2000.
QCoro::Task<> SubtitleFeedState::_revealIndex(int row) {
  const AliveToken alive = alive_.token();
  if (!attached()) co_return;
  double lo = viewport_->minExtent();
  double hi = viewport_->maxExtent();
  // The step limit ends the search even if estimated tile heights mislead it; 16 halvings bring a
  // range of 131072 px down to 2 px.
  for (int step = 0; step < kRevealSteps && hi - lo > 2; ++step) {
    const double mid = (lo + hi) / 2;
    jump(mid);
    co_await nextFrame();
    if (!alive || !attached()) co_return;
    const auto [first, last] = viewport_->builtRange();
    if (first < 0) co_return;
    if (row >= first) {
      if (row <= last) co_return;
      lo = mid;
    } else {
      hi = mid;
    }
  }
}

// --- the filter and the tiles' actions

void SubtitleFeedState::toggleAiOnly() {
  if (!turns_) return;
  turns_->setAiOnly(!turns_->aiOnly());
  emit aiOnlyChanged();
  if (turns_->aiOnly() && attached()) {
    const AliveToken alive = alive_.token();
    // Waits for the filtered rows to be laid out, since the end position before that belongs to
    // the unfiltered list.
    viewport_->afterNextFrame([this, alive] {
      if (alive) jumpToBottom();
    });
  }
}

void SubtitleFeedState::toggleTurn(const QString& turnId) {
  if (turns_) turns_->toggleExpanded(turnId);
}

// Gives an empty list for a row out of range, which the editor methods rely on as their row check.
QList<EntryRef> SubtitleFeedState::entriesOfRow(int row) const {
  QList<EntryRef> out;
  if (!turns_ || row < 0 || row >= turns_->rowCount()) return out;
  for (const EntryRef& e : turns_->turnAt(row).entries) out << e;
  return out;
}

void SubtitleFeedState::copyTurn(int row) {
  if (!turns_) return;
  const QString text = turns_->copyTextOf(row);
  // An empty text leaves the clipboard as it was and shows no message.
  if (text.isEmpty()) return;
  QGuiApplication::clipboard()->setText(text);
  emit toast(QStringLiteral("已复制"), true);
  if (panel_) panel_->showSnack(QStringLiteral("已复制"), true);
}

QString SubtitleFeedState::deleteMessage(int row) const {
  return feed::deleteMessage(turns_ && row >= 0 && row < turns_->rowCount() ? int(turns_->turnAt(row).entries.size())
                                                                            : 0);
}

void SubtitleFeedState::deleteTurn(const QString& turnId) {
  if (!turns_ || !transcript_) return;
  // Takes an id rather than a row, so turns that arrive while the user confirms cannot shift the
  // deletion onto another turn.
  const int row = turns_->rowOfId(turnId);
  if (row < 0) return;
  transcript_->removeEntries(entriesOfRow(row));
}

void SubtitleFeedState::openEditor(int row) {
  const QList<EntryRef> entries = entriesOfRow(row);
  if (entries.isEmpty() || !panel_) return;
  // The anchor: the last line with a local label, else the last line.
  EntryRef anchor = entries.back();
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    if ((*it)->localLabel) {
      anchor = *it;
      break;
    }
  }
  // Non-empty entries already prove that the turn model exists and the row is valid.
  panel_->openSpeakerEditor(turns_->turnAt(row).speaker, entries, anchor);
}

void SubtitleFeedState::openEditorFor(int row, int entryIndex) {
  const QList<EntryRef> entries = entriesOfRow(row);
  // A bad row yields no entries, so this index check rejects it too.
  if (entryIndex < 0 || entryIndex >= entries.size() || !panel_) return;
  panel_->openSpeakerEditor(turns_->turnAt(row).speaker, {entries[entryIndex]}, entries[entryIndex]);
}

void SubtitleFeedState::openScreenshot(int row) {
  if (!turns_ || !transcript_ || !panel_ || row < 0 || row >= turns_->rowCount()) return;
  const std::optional<QString> path = turns_->turnAt(row).entries.front()->screenshotPath;
  QStringList paths;
  for (const EntryRef& e : transcript_->entries())
    if (e->screenshotPath) paths << *e->screenshotPath;
  // The viewer gets the screenshots of the whole transcript and opens at this turn's one: the
  // second of three gives index 1. A turn without a screenshot gives -1, which opens at the first.
  const int at = path ? int(paths.indexOf(*path)) : -1;
  panel_->showScreenshotViewer(paths, std::max(at, 0));
}

}  // namespace parlivo
