// The caption feed of the live panel on screen (offscreen) while the panel's own layout changes
// the list's height or position: banners coming and going, click-through on and off, the
// compact layout and a resize of the window. A list pinned to its end stays pinned, with its
// newest line in view, while captions keep arriving; only the user's scrolling unpins it.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>

#include "feed/subtitle_feed_state.h"
#include "live_extras/live_panel_extras.h"
#include "panel_fixture.h"
#include "panel_window.h"
#include "parlivo/method_channel.h"
#include "test_support.h"

namespace parlivo::testing {
namespace {

class PanelFeedFollowTest : public PanelFixture {
 public:
  PanelFeedFollowTest() {
    preparePanelWindow(engine, window);
    // The AI bar and the hint bar as the program shows them.
    extras = std::make_unique<LivePanelExtras>(*controller);
    panel->setExtras(extras.get());
    permissions.setHandler([this](const QString&, const QVariant&, MethodReply reply) {
      reply(MethodResult::success(QVariantMap{{"mic", !micMissing}, {"screen", true}}));
    });
    controller->setPhaseDirect(Phase::Transcribing);
    for (int i = 0; i < 30; ++i) sayNext();
  }
  ~PanelFeedFollowTest() override {
    root.reset();
    panel.reset();
    extras.reset();
  }

  void SetUp() override {
    window.resize(400, 720);
    ASSERT_NO_FATAL_FAILURE(makeSubtitlePanel(engine, panel.get(), root));
    ASSERT_NO_FATAL_FAILURE(showPanelIn(window, root.get(), QSize(400, 720)));
    settlePanel(clock, 60);
    list = item("feedList");
    ASSERT_TRUE(list);
    feed = item("subtitleFeed")->findChild<SubtitleFeedState*>();
    ASSERT_TRUE(feed);
    ASSERT_TRUE(waitUntil([&] { return distanceToEnd() <= 1; })) << distanceToEnd();
  }

  // One more final of the far side, alternating between two speakers.
  void sayNext() {
    static const char* const kLines[] = {"今天我们先过一下预算", "市场部下周提交方案", "服务器迁移已经完成",
                                         "客户反馈总体满意",     "招聘计划需要再议",   "第三季度目标不变"};
    say(SpeakerTag::Others, kLines[said % 6] + std::string("，第") + std::to_string(said) + "句",
        said % 2 ? "spk-2" : "spk-1");
    ++said;
  }
  // The window and the panel at a new size.
  void resizeTo(QSize size) {
    window.resize(size);
    root->setSize(QSizeF(size));
  }
  void missMicrophone(bool missing) {
    micMissing = missing;
    controller->checkPermissions();
    clock.advance(Millis(10));
  }

  QQuickItem* item(const char* name) const {
    QList<QQuickItem*> found;
    collectNamed(window.contentItem(), QString::fromUtf8(name), found);
    return found.isEmpty() ? nullptr : found.first();
  }
  bool shown(const char* name) const {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  double distanceToEnd() const {
    const double max = list->property("originY").toDouble() + list->property("contentHeight").toDouble() +
                       list->property("bottomMargin").toDouble() - list->height();
    return max - list->property("contentY").toDouble();
  }
  // The tile of the newest turn is built and lies inside the list's viewport.
  bool lastLineInView() const {
    const int last = list->property("count").toInt() - 1;
    QQuickItem* tile = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, tile), Q_ARG(int, last));
    if (!tile) return false;
    const double bottom = tile->y() + tile->height() - list->property("contentY").toDouble();
    return bottom <= list->height() + 1 && bottom > 0;
  }
  // Frames and the feed's hold-back pass, with a caption arriving on each turn.
  void streamFor(int turns) {
    for (int i = 0; i < turns; ++i) {
      sayNext();
      QTest::qWait(40);
      clock.advance(Millis(SubtitleFeedState::kHoldMs));
    }
    QTest::qWait(60);
    clock.advance(Millis(SubtitleFeedState::kHoldMs));
    QTest::qWait(60);
  }

  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  std::unique_ptr<LivePanelExtras> extras;
  MethodChannel permissions{QStringLiteral("orvelle/permissions"), ChannelEnd::Host};
  bool micMissing = false;
  int said = 0;
  QQuickItem* list = nullptr;
  SubtitleFeedState* feed = nullptr;
};

TEST_F(PanelFeedFollowTest, APinnedFeedStaysPinnedThroughEveryChangeOfThePanelsLayout) {
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* shownAfter;  // an item the change shows, or none
  };
  const std::vector<Step> steps = {
      {"click-through on", [&] { panel->setClickThroughShown(true); }, "clickThroughBanner"},
      {"click-through off", [&] { panel->setClickThroughShown(false); }, nullptr},
      // The microphone's connection drops while the far side goes on speaking.
      {"network banner appears",
       [&] {
         controller->setPhaseDirect(Phase::NetError);
         transcript().handle(QStringLiteral("[stream] reconnecting (attempt 3)"), SpeakerTag::SelfSpeaker);
       },
       "serviceErrorBanner"},
      {"network banner goes",
       [&] {
         transcript().clearStatus();
         controller->setPhaseDirect(Phase::Transcribing);
       },
       nullptr},
      {"permission banner appears", [&] { missMicrophone(true); }, "permissionBanner"},
      {"permission banner goes", [&] { missMicrophone(false); }, nullptr},
      {"a lower window", [&] { resizeTo(QSize(400, 480)); }, nullptr},
      {"the compact layout", [&] { resizeTo(QSize(340, 480)); }, nullptr},
      {"click-through on in the compact layout", [&] { panel->setClickThroughShown(true); }, "clickThroughBanner"},
      {"click-through off in the compact layout", [&] { panel->setClickThroughShown(false); }, nullptr},
      {"back to the usual size", [&] { resizeTo(QSize(400, 720)); }, nullptr},
      {"a taller window", [&] { resizeTo(QSize(420, 860)); }, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const double heightBefore = list->height();
    const double yBefore = list->mapToScene(QPointF(0, 0)).y();
    // In the middle of a stream of captions: the list has just followed one to its end.
    sayNext();
    QTest::qWait(40);
    s.change();
    // A caption arrives in the same turn of the event loop as the change, and more after it.
    sayNext();
    streamFor(4);
    if (s.shownAfter) {
      EXPECT_TRUE(shown(s.shownAfter));
    }
    EXPECT_TRUE(list->height() != heightBefore || list->mapToScene(QPointF(0, 0)).y() != yBefore)
        << "the change moves or resizes the list";
    // Frames may come late on a busy machine: an unpinned list never gets there.
    EXPECT_TRUE(waitUntil([&] {
      clock.advance(Millis(50));
      return distanceToEnd() <= 1 && lastLineInView();
    })) << distanceToEnd();
    EXPECT_TRUE(feed->pinned());
    EXPECT_FALSE(shown("jumpToBottom"));
  }

  // The user's own scrolling still unpins.
  QTest::qWait(50);
  const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
  for (int i = 0; i < 4; ++i) {
    QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &event);
    QTest::qWait(20);
  }
  ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
  streamFor(2);
  EXPECT_FALSE(feed->pinned());
  EXPECT_TRUE(shown("jumpToBottom"));
  // And a layout change leaves an unpinned list unpinned.
  panel->setClickThroughShown(true);
  streamFor(2);
  EXPECT_FALSE(feed->pinned());
}

}  // namespace
}  // namespace parlivo::testing
