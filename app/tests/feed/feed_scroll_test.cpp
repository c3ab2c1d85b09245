// The feed's scrolling rules on a fake viewport and a fake clock: pinning, held rebuilds,
// auto-scroll, the jump button, the sticky header, the jump rail and the reveal by halving.
#include <gtest/gtest.h>

#include "feed/subtitle_feed_state.h"
#include "feed_fixture.h"

namespace parlivo::testing {
namespace {

const char* const kLines[] = {
    "今天我们先过一下预算", "市场部下周提交方案", "服务器迁移已经完成", "客户反馈总体满意", "招聘计划需要再议",
    "第三季度目标不变",     "请把会议纪要发我",   "测试环境周五上线",   "这个问题线下再聊", "散会谢谢大家",
    "新版界面下月发布",     "财务报表明天交",     "出差申请已经批了",   "培训安排在周三",   "供应商报价偏高",
    "年会场地还没定",       "合同条款需要法务看", "数据备份每天一次",   "用户增长略有放缓", "明早九点再碰头",
};

class FeedScrollTest : public FeedFixture {
 public:
  FeedScrollTest() {
    state.init(&tc, &speakers, clock);
    auto vp = std::make_unique<FakeViewport>([this] { return state.turns()->rowCount(); },
                                             [this] { state.positionChanged(); });
    viewport = vp.get();
    state.setViewport(std::move(vp));
  }

  // `n` turns, alternating between two speakers of the system audio.
  void fill(int n) {
    for (int i = 0; i < n; ++i)
      say(kOthers, kLines[i % 20] + std::string(" ") + std::to_string(i), i % 2 ? "spk-2" : "spk-1");
  }
  // Runs the frames and the 250 ms after every movement until nothing waits.
  void settle() {
    for (int i = 0; i < 50 && (!viewport->frames.empty() || state.scrolling()); ++i) {
      viewport->frame();
      clock.advance(Millis(SubtitleFeedState::kHoldMs));
    }
  }
  // The user drags the list by `dy` (negative: up, towards older lines).
  void drag(double dy) {
    state.scrollStarted();
    viewport->offsetPx = std::clamp(viewport->offsetPx + dy, viewport->minExtent(), viewport->maxExtent());
    state.positionChanged();
    state.scrollEnded();
  }
  double distanceToEnd() const { return viewport->maxExtent() - viewport->offsetPx; }

  SubtitleFeedState state;
  FakeViewport* viewport = nullptr;
};

TEST_F(FeedScrollTest, APinnedListFollowsNewLinesUntilTheUserScrollsAway) {
  fill(12);
  settle();
  EXPECT_TRUE(state.pinned());
  EXPECT_LE(distanceToEnd(), 1.0) << "followed to the end";
  EXPECT_FALSE(state.showJumpButton());

  // Within 48 px of the end the list stays pinned and keeps following.
  drag(-40);
  settle();
  EXPECT_TRUE(state.pinned());
  say(kOthers, "又来了一句新的话", "spk-1");
  settle();
  EXPECT_LE(distanceToEnd(), 1.0);

  // More than 48 px: unpinned; the button shows once the hold-back is over.
  drag(-49);
  EXPECT_FALSE(state.pinned());
  EXPECT_FALSE(state.showJumpButton()) << "held back while the list moves";
  clock.advance(Millis(SubtitleFeedState::kHoldMs));
  EXPECT_TRUE(state.showJumpButton());
  const double offset = viewport->offsetPx;
  say(kOthers, "对方说了新的一句话", "spk-2");
  settle();
  EXPECT_EQ(viewport->offsetPx, offset) << "a new speech line does not move an unpinned list";
  EXPECT_TRUE(state.showJumpButton());

  // The button animates to the end over 220 ms and pins the list again.
  state.jumpToBottom();
  settle();
  EXPECT_EQ(viewport->animations, QList<int>{SubtitleFeedState::kJumpMs});
  EXPECT_TRUE(state.pinned());
  EXPECT_LE(distanceToEnd(), 1.0);
  EXPECT_FALSE(state.showJumpButton());
}

TEST_F(FeedScrollTest, APinnedListKeepsItsEndInViewWhenTheViewportChangesHeight) {
  fill(12);
  settle();
  ASSERT_LE(distanceToEnd(), 1.0);
  for (double height : {240.0, 90.0, 700.0, 300.0}) {
    SCOPED_TRACE(height);
    viewport->height = height;
    state.viewportResized();
    // The list's own re-layout moves it before it is brought back: that does not unpin it.
    viewport->offsetPx -= 200;
    state.positionChanged();
    EXPECT_TRUE(state.pinned());
    settle();
    EXPECT_LE(distanceToEnd(), 1.0);
    EXPECT_TRUE(state.pinned());
  }
  // Scrolled away, a change of height leaves the list where it is.
  drag(-400);
  settle();
  const double offset = viewport->offsetPx;
  viewport->height = 200;
  state.viewportResized();
  settle();
  EXPECT_EQ(viewport->offsetPx, offset);
  EXPECT_FALSE(state.pinned());
}

TEST_F(FeedScrollTest, SpecialLinesBringTheListToItsEnd) {
  fill(12);
  settle();
  struct Case {
    const char* name;
    std::function<void()> add;
  };
  const Case cases[] = {
      {"note", [this] { tc.addManualNote(QStringLiteral("补充一条")); }},
      {"segment marker", [this] { tc.addSegmentMarker(QStringLiteral("第二部分")); }},
      {"AI question and answer", [this] { tc.addAiPending(QStringLiteral("总结一下")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drag(-600);
    settle();
    ASSERT_FALSE(state.pinned());
    c.add();
    settle();
    EXPECT_TRUE(state.pinned());
    EXPECT_LE(distanceToEnd(), 1.0);
    EXPECT_FALSE(state.showJumpButton());
  }
}

TEST_F(FeedScrollTest, RebuildsAreHeldWhileTheListMoves) {
  fill(12);
  settle();
  const int rows = state.turns()->rowCount();
  state.scrollStarted();  // the user's finger is on the list
  say(kOthers, "新的一句在滚动时到达", "spk-1");
  partial(kSelf, "我也在说");
  EXPECT_EQ(state.turns()->rowCount(), rows);
  state.scrollEnded();
  clock.advance(Millis(SubtitleFeedState::kHoldMs - 1));
  EXPECT_EQ(state.turns()->rowCount(), rows) << "held for 250 ms after the movement";
  clock.advance(Millis(1));
  EXPECT_EQ(state.turns()->rowCount(), rows + 2);
  // What arrived while held follows a pinned list too.
  settle();
  EXPECT_LE(distanceToEnd(), 1.0);
}

TEST_F(FeedScrollTest, RenamesAndOlderChangesNeverScroll) {
  fill(12);
  settle();
  drag(-20);  // pinned, but not at the very end
  settle();
  ASSERT_TRUE(state.pinned());
  const double offset = viewport->offsetPx;
  tc.renameEntries({tc.entries()[3]}, QStringLiteral("张三"));
  settle();
  EXPECT_EQ(viewport->offsetPx, offset) << "a rename never scrolls";
  // A translation for an older line changes neither the count nor the signature.
  EntryRef older = tc.entries()[2];
  older->translation = QStringLiteral("translated later");
  tc.entryChanged(older);
  settle();
  EXPECT_EQ(viewport->offsetPx, offset);
  // A growing partial does.
  partial(kOthers, "还在说");
  settle();
  EXPECT_LE(distanceToEnd(), 1.0);
}

// Turns that alternate between the far side, the user and the AI, so that a header naming a
// neighbouring turn names another speaker.
class StickyHeaderTest : public FeedScrollTest {
 public:
  void SetUp() override {
    const char* mine[] = {"我这边没问题", "好的我记下了", "下周我来跟进", "我同意这个安排", "我再确认一下"};
    for (int i = 0; i < 5; ++i) {
      say(kOthers, kLines[i], i % 2 ? "spk-2" : "spk-1");
      say(kSelf, mine[i]);
      EntryRef answer = tc.addAiPending(QString::fromUtf8(kLines[10 + i]));
      tc.resolveAiAnswer(answer, QStringLiteral("这是第%1条回复").arg(i));
    }
    settle();
    ASSERT_GE(state.turns()->rowCount(), 15);
    for (int r = 1; r < state.turns()->rowCount(); ++r)
      ASSERT_NE(labelOf(r), labelOf(r - 1)) << "neighbouring turns of one speaker at row " << r;
  }
  QString labelOf(int row) const { return state.turns()->turnAt(row).speaker->label(); }
  // The list comes to rest at `offset`; the header is what it names once 120 ms have passed.
  void restAt(double offset) {
    state.scrollStarted();
    viewport->offsetPx = offset;
    state.positionChanged();
    state.scrollEnded();
    clock.advance(Millis(SubtitleFeedState::kStickyEveryMs));
  }
};

TEST_F(StickyHeaderTest, TheHeaderNamesTheSpeakerOfTheTurnUnderTheTopEdge) {
  // Rows are 100 px high, 108 px apart; -1: no header.
  struct Case {
    int row;
    double past;  // how far the list is scrolled past that row's top edge
    int named;
  };
  const Case cases[] = {
      {0, -12, -1},                             // the top of the list
      {3, 5, -1},                               // the tile's own header is still at the edge
      {3, 11, 3},    {3, 60, 3},   {3, 95, 3},  // 5 px of it still under the edge
      {3, 97, -1},                              // 3 px of it: the next tile's header is nearly there
      {3, 100, -1},  {3, 104, -1},              // the gap between two tiles: the one above is gone
      {4, -0.5, -1}, {4, 50, 4},   {7, 30, 7}, {8, 30, 8}, {12, 40, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " + " + std::to_string(c.past));
    restAt(viewport->minExtent());  // nothing named before each position
    ASSERT_FALSE(state.stickyShown());
    restAt(viewport->rowTop(c.row) + c.past);
    if (c.named < 0) {
      EXPECT_FALSE(state.stickyShown()) << state.stickyLabel().toStdString();
      continue;
    }
    EXPECT_EQ(state.sticky(), state.turns()->turnAt(c.named).id);
    EXPECT_EQ(state.stickyLabel(), labelOf(c.named));
    EXPECT_EQ(state.stickyAvatar(), state.turns()->turnAt(c.named).speaker->avatar);
  }
}

TEST_F(StickyHeaderTest, TheNamedTurnIsKeptWhileItCoversTheEdge) {
  restAt(viewport->rowTop(4) + 50);
  ASSERT_EQ(state.stickyLabel(), labelOf(4));
  restAt(viewport->rowTop(4) + 95);
  EXPECT_EQ(state.stickyLabel(), labelOf(4));
  // The list at rest in the gap below it: the tile has gone, the next one is at the top of the
  // list with its own header; the gone turn is not named.
  restAt(viewport->rowTop(4) + 103);
  EXPECT_FALSE(state.stickyShown()) << state.stickyLabel().toStdString();
  // Its bottom went above the edge while the next one's header is at the edge: none.
  restAt(viewport->rowTop(5) + 5);
  EXPECT_FALSE(state.stickyShown());
  restAt(viewport->rowTop(5) + 40);
  EXPECT_EQ(state.stickyLabel(), labelOf(5));
}

TEST_F(StickyHeaderTest, AtMostEvery120MsAndAlwaysForThePositionTheListStopsAt) {
  clock.advance(Millis(200));
  auto scrollTo = [&](double offset) {
    state.scrollStarted();
    viewport->offsetPx = offset;
    state.positionChanged();
  };
  scrollTo(viewport->rowTop(6) + 30);
  EXPECT_EQ(state.stickyLabel(), labelOf(6));
  // A fast scroll: positions within 120 ms of the last recompute are not looked at...
  clock.advance(Millis(40));
  scrollTo(viewport->rowTop(7) + 30);
  clock.advance(Millis(40));
  scrollTo(viewport->rowTop(9) + 30);
  EXPECT_EQ(state.stickyLabel(), labelOf(6));
  state.scrollEnded();
  // ...but where the list stopped is, once the 120 ms are up.
  clock.advance(Millis(39));
  EXPECT_EQ(state.stickyLabel(), labelOf(6));
  clock.advance(Millis(1));
  EXPECT_EQ(state.stickyLabel(), labelOf(9));
}

TEST_F(StickyHeaderTest, ARebuildThatMovesTheTilesRenamesTheHeader) {
  restAt(viewport->rowTop(3) + 30);
  ASSERT_EQ(state.stickyLabel(), labelOf(3));
  // Taller tiles: the same offset now lies in another turn.
  viewport->rowHeight = 200;
  say(kOthers, "又来了一句新的话", "spk-1");
  settle();
  clock.advance(Millis(SubtitleFeedState::kStickyEveryMs));
  viewport->frame();
  const int under = int((viewport->offsetPx) / (viewport->rowHeight + viewport->spacing));
  EXPECT_EQ(state.stickyLabel(), labelOf(under));
}

TEST_F(StickyHeaderTest, WithTheFilterOnlyAiTurnsAreNamed) {
  restAt(viewport->rowTop(4) + 30);
  ASSERT_EQ(state.stickyLabel(), labelOf(4));
  ASSERT_FALSE(state.turns()->turnAt(4).entries.front()->aiKind) << "row 4 is speech";
  state.toggleAiOnly();
  EXPECT_FALSE(state.stickyShown()) << "a filtered-out turn shows no header";
  settle();
  restAt(viewport->rowTop(2) + 30);
  EXPECT_EQ(state.stickyLabel(), labelOf(2));
  EXPECT_TRUE(state.turns()->turnAt(2).entries.front()->aiKind.has_value());
}

TEST_F(FeedScrollTest, TheRailListsSpeakersAndStepsBackThroughTheirTurns) {
  say(kOthers, "第一个人说话", "spk-1");
  EXPECT_TRUE(state.railSpeakers().isEmpty()) << "one speaker: no rail";
  say(kSelf, "我插一句话");
  tc.addSegmentMarker(QStringLiteral("第二部分"));
  fill(9);  // alternating A and B
  tc.addManualNote(QStringLiteral("一条笔记"));
  settle();
  EXPECT_EQ(state.railLabels(), (QStringList{"说话人 A", "说话人 B", "我", "补充"}))
      << "others first, then the user and the stand-alone kinds; no segment marker";

  fill(20);
  settle();
  std::vector<int> rowsOfA;
  for (int r = 0; r < state.turns()->rowCount(); ++r)
    if (state.turns()->turnAt(r).speaker->label() == QStringLiteral("说话人 A")) rowsOfA.push_back(r);
  ASSERT_GE(rowsOfA.size(), 10u);
  const int n = int(rowsOfA.size());
  auto tap = [&] {
    state.jumpToSpeaker(QStringLiteral("说话人 A"));
    settle();
    const int position = *state.jumpCursor(QStringLiteral("说话人 A"));
    // The turn's top sits at 6 % of the viewport, as far as the extent allows.
    const double want = std::clamp(viewport->rowTop(rowsOfA[size_t(position)]) - 0.06 * viewport->height,
                                   viewport->minExtent(), viewport->maxExtent());
    EXPECT_NEAR(viewport->offsetPx, want, 0.5) << "position " << position;
    return position;
  };
  EXPECT_EQ(tap(), n - 1) << "the latest turn first";
  EXPECT_EQ(tap(), n - 2);
  for (int i = n - 3; i >= 0; --i) {
    EXPECT_EQ(tap(), i);
    if (i == n - 5) EXPECT_FALSE(state.pinned()) << "a jump away from the end unpins";
  }
  EXPECT_EQ(tap(), n - 1) << "after the earliest, the latest again";
}

TEST_F(FeedScrollTest, ATurnNeverBuiltIsRevealedByHalving) {
  fill(200);
  settle();
  viewport->cache = 0;  // only the visible rows are built
  ASSERT_FALSE(viewport->isBuilt(20));
  const int before = viewport->jumps;
  state.jumpToRow(20);
  settle();
  EXPECT_LE(viewport->jumps - before, SubtitleFeedState::kRevealSteps + 1);
  const auto g = viewport->tileGeometry(20);
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->top, 0.06 * viewport->height, 0.5);
  EXPECT_FALSE(state.pinned());
  // Scrolling back to within 48 px of the end pins it again.
  drag(viewport->maxExtent());
  EXPECT_TRUE(state.pinned());
}

TEST_F(FeedScrollTest, TheFilterJumpsToTheBottomWhenTurnedOn) {
  fill(12);
  tc.addAiPending(QStringLiteral("问一个问题"));
  settle();
  drag(-300);
  settle();
  state.toggleAiOnly();
  EXPECT_TRUE(state.aiOnly());
  EXPECT_EQ(state.turns()->rowCount(), 2);
  settle();
  EXPECT_TRUE(state.pinned());
  state.toggleAiOnly();
  EXPECT_EQ(state.turns()->rowCount(), 14);
}

// Hands every call to a viewport that the test keeps, so that it outlives the feed that owns this.
class ForwardingViewport final : public FeedViewport {
 public:
  explicit ForwardingViewport(FakeViewport& to) : to_(to) {}
  bool attached() const override { return to_.attached(); }
  bool laidOut() const override { return to_.laidOut(); }
  double offset() const override { return to_.offset(); }
  double minExtent() const override { return to_.minExtent(); }
  double maxExtent() const override { return to_.maxExtent(); }
  double viewportHeight() const override { return to_.viewportHeight(); }
  bool moving() const override { return to_.moving(); }
  void jumpTo(double offset) override { to_.jumpTo(offset); }
  void animateTo(double offset, int durationMs, std::function<void()> done) override {
    to_.animateTo(offset, durationMs, std::move(done));
  }
  void afterNextFrame(std::function<void()> fn) override { to_.afterNextFrame(std::move(fn)); }
  std::pair<int, int> builtRange() const override { return to_.builtRange(); }
  bool isBuilt(int row) const override { return to_.isBuilt(row); }
  std::optional<TileGeometry> tileGeometry(int row) const override { return to_.tileGeometry(row); }

 private:
  FakeViewport& to_;
};

TEST_F(FeedScrollTest, AGoneFeedIgnoresWhatWasWaiting) {
  fill(12);
  // A feed in the middle of revealing a turn far above, with a frame to wait for.
  auto revealing = [this](FakeViewport& vp) {
    vp.offsetPx = vp.maxExtent();
    auto feed = std::make_unique<SubtitleFeedState>();
    feed->init(&tc, &speakers, clock);
    feed->setViewport(std::make_unique<ForwardingViewport>(vp));
    feed->jumpToRow(3);
    return feed;
  };
  FakeViewport alive([] { return 50; }, nullptr);
  auto shown = revealing(alive);
  ASSERT_FALSE(alive.frames.empty()) << "the reveal waits for a frame";
  const int aliveJumps = alive.jumps;
  alive.frame();
  EXPECT_GT(alive.jumps, aliveJumps) << "a shown feed goes on when the frame comes";

  FakeViewport kept([] { return 50; }, nullptr);
  auto gone = revealing(kept);
  ASSERT_FALSE(kept.frames.empty());
  const int jumps = kept.jumps;
  const double offset = kept.offsetPx;
  gone.reset();
  kept.frame();  // would touch the feed if it did not check
  clock.advance(Millis(1000));
  kept.frame();
  EXPECT_EQ(kept.jumps, jumps) << "a gone feed moves nothing";
  EXPECT_EQ(kept.offsetPx, offset);
  EXPECT_TRUE(kept.frames.empty()) << "and waits for no further frame";
}

}  // namespace
}  // namespace parlivo::testing
