// The live panel's layout as a function of its size: after a walk through sizes (down to the
// window's minimum and up to a wide one), the top row and the feed sit where a panel made at
// that size puts them; at the minimum the feed keeps a few lines. Screenshots of each size.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <functional>

#include "live_extras/live_panel_extras.h"
#include "panel_fixture.h"
#include "panel_window.h"
#include "parlivo/method_channel.h"
#include "test_support.h"

namespace parlivo::testing {
namespace {

// One panel in its own offscreen window.
struct ShownPanel {
  explicit ShownPanel(PanelFixture& fixture) : fixture(fixture) { preparePanelWindow(engine, window); }
  ~ShownPanel() { root.reset(); }

  void show(QSize size) {
    window.resize(size);
    ASSERT_NO_FATAL_FAILURE(makeSubtitlePanel(engine, fixture.panel.get(), root));
    ASSERT_NO_FATAL_FAILURE(showPanelIn(window, root.get(), size));
    // The panel fills the window, as the root screen does.
    QObject::connect(&window, &QWindow::widthChanged, root.get(), [this](int w) { root->setWidth(w); });
    QObject::connect(&window, &QWindow::heightChanged, root.get(), [this](int h) { root->setHeight(h); });
    settlePanel(fixture.clock, 40);
  }
  void resize(QSize size) {
    window.resize(size);
    settlePanel(fixture.clock, 40);
  }
  QQuickItem* item(const char* name) const {
    QList<QQuickItem*> found;
    collectNamed(window.contentItem(), QString::fromUtf8(name), found);
    for (QQuickItem* i : found)
      if (i->isVisible()) return i;
    return nullptr;
  }
  // Where the item lies in the window, or an empty rectangle when it is not shown.
  QRectF place(const char* name) const {
    QQuickItem* i = item(name);
    return i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
  }

  PanelFixture& fixture;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

class PanelLayoutTest : public PanelFixture {
 public:
  PanelLayoutTest() {
    // The AI bar as the program shows it.
    extras = std::make_unique<LivePanelExtras>(*controller);
    panel->setExtras(extras.get());
    permissions.setHandler([this](const QString&, const QVariant&, MethodReply reply) {
      reply(MethodResult::success(QVariantMap{{"mic", !micMissing}, {"screen", true}}));
    });
    controller->toggleChannel(QStringLiteral("selfSpeaker"));
    controller->setPhaseDirect(Phase::Transcribing);
    const char* lines[] = {"大家早上好，我们开始今天的周会吧。", "先请产品组同步一下上周的进度。",
                           "新版本的设计稿已经全部完成。", "测试环境周五可以准备好。"};
    const char* mine[] = {"我这边没有问题。", "好的，我记下来了。", "下周我来跟进。", "我同意这个安排。"};
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 2)
        say(SpeakerTag::SelfSpeaker, mine[i % 4]);
      else
        say(SpeakerTag::Others, lines[i % 4], i % 2 ? "spk-2" : "spk-1");
    }
    EntryRef answer = transcript().addAiPending(QStringLiteral("帮我总结一下目前的要点"));
    transcript().resolveAiAnswer(answer, QStringLiteral("路线图已确认，预算待复核。"));
  }

  ~PanelLayoutTest() override {
    panel.reset();
    extras.reset();
  }

  // The permission banner: the microphone reported missing.
  void missMicrophone() {
    micMissing = true;
    controller->checkPermissions();
    clock.advance(Millis(10));
  }

  MethodChannel permissions{QStringLiteral("orvelle/permissions"), ChannelEnd::Host};
  bool micMissing = false;
  std::unique_ptr<LivePanelExtras> extras;

  // The items whose places are compared.
  static constexpr const char* kItems[] = {"channel_selfSpeaker", "channel_others", "statusPill", "primaryButton",
                                           "windowTitle",         "moreButton",     "feedList",   "aiFilterChip",
                                           "permissionBanner",    "aiBar"};
};

TEST_F(PanelLayoutTest, EverySizeGivesTheLayoutOfAFreshPanel) {
  missMicrophone();
  const QSize walk[] = {{320, 240}, {1300, 900}, {400, 720}, {320, 240}, {379, 600}, {380, 600}};
  ShownPanel walked(*this);
  ASSERT_NO_FATAL_FAILURE(walked.show(QSize(400, 720)));
  for (const QSize size : walk) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
    walked.resize(size);
    ShownPanel fresh(*this);
    ASSERT_NO_FATAL_FAILURE(fresh.show(size));
    for (const char* name : kItems) {
      const QRectF got = walked.place(name);
      const QRectF want = fresh.place(name);
      EXPECT_LE(std::abs(got.x() - want.x()) + std::abs(got.y() - want.y()) + std::abs(got.width() - want.width()) +
                    std::abs(got.height() - want.height()),
                1.0)
          << name << ": " << got.x() << "," << got.y() << " " << got.width() << "x" << got.height() << " instead of "
          << want.x() << "," << want.y() << " " << want.width() << "x" << want.height();
      // Nothing of the top row leaves the window.
      if (!want.isEmpty()) {
        EXPECT_GE(got.left(), 0) << name;
        EXPECT_LE(got.right(), size.width()) << name;
      }
    }
    // A pinned list keeps its newest line in view through every resize.
    QQuickItem* list = walked.item("feedList");
    ASSERT_TRUE(list);
    const double end = list->property("originY").toDouble() + list->property("contentHeight").toDouble() +
                       list->property("bottomMargin").toDouble() - list->height();
    EXPECT_LE(std::abs(end - list->property("contentY").toDouble()), 1.0);
    EXPECT_FALSE(walked.item("jumpToBottom"));
    const QString shot = QStringLiteral("panel_size_%1x%2_walked.png").arg(size.width()).arg(size.height());
    saveWindowShot(walked.window, shot.toUtf8().constData());
  }
}

TEST_F(PanelLayoutTest, AtTheMinimumTheFeedKeepsAFewLinesAndNothingOverlaps) {
  ShownPanel shown(*this);
  ASSERT_NO_FATAL_FAILURE(shown.show(QSize(320, 240)));
  // Without and with a banner; the list pinned to its end, then scrolled to its top.
  struct Case {
    bool banner;
    double minListHeight;  // a caption line is about 22 px
    const char* shot;
  };
  for (const Case c : {Case{false, 60, "panel_size_320x240.png"}, Case{true, 40, "panel_size_320x240_banner.png"}}) {
    SCOPED_TRACE(c.banner ? "with the permission banner" : "without a banner");
    if (c.banner) missMicrophone();
    settlePanel(clock, 40);
    EXPECT_EQ(!shown.place("permissionBanner").isEmpty(), c.banner);
    EXPECT_TRUE(shown.place("hintBar").isEmpty()) << "the compact layout has no hint bar";
    const QRectF list = shown.place("feedList");
    EXPECT_GE(list.height(), c.minListHeight) << "the caption list keeps a few lines";
    const QRectF ai = shown.place("aiBar");
    ASSERT_FALSE(ai.isEmpty());
    EXPECT_LE(list.bottom(), ai.top());
    EXPECT_LE(ai.bottom(), 240);
    const QRectF chip = shown.place("aiFilterChip");
    ASSERT_FALSE(chip.isEmpty());
    EXPECT_LE(chip.bottom(), list.top()) << "the chip lies above the list";
    EXPECT_GE(chip.top(), shown.place("controls").bottom());
    // The speaker rail, where it is shown, lies in the list and shows its dots whole: no empty
    // capsule, no dot cut in half by its edge.
    if (QQuickItem* rail = shown.item("jumpRail")) {
      const QRectF r = shown.place("jumpRail");
      EXPECT_GE(r.top(), list.top());
      EXPECT_LE(r.bottom(), list.bottom());
      QQuickItem* view = nullptr;
      QList<QQuickItem*> dots;
      std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (at->inherits("QQuickFlickable")) view = at;
        if (at->inherits("QQuickAbstractButton") && at->isVisible()) dots << at;
        for (QQuickItem* child : at->childItems()) walk(child);
      };
      walk(rail);
      ASSERT_TRUE(view);
      const QRectF seen = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
      int whole = 0;
      for (QQuickItem* dot : dots) {
        const QRectF d = dot->mapRectToScene(QRectF(0, 0, dot->width(), dot->height()));
        if (!d.intersects(seen)) continue;
        EXPECT_EQ(d.intersected(seen), d) << "a dot cut by the rail's edge";
        ++whole;
      }
      EXPECT_GE(whole, 1) << "a rail without a whole dot";
    }
    saveWindowShot(shown.window, c.shot);

    QQuickItem* feedList = shown.item("feedList");
    feedList->setProperty("contentY", feedList->property("originY").toDouble());
    settlePanel(clock, 40);
    const QRectF jump = shown.place("jumpToBottom");
    ASSERT_FALSE(jump.isEmpty()) << "scrolled away from the end: the button";
    EXPECT_FALSE(jump.intersects(chip)) << "the jump button over the chip";
    EXPECT_GE(jump.top(), list.top());
    EXPECT_LE(jump.bottom(), list.bottom());
    feedList->setProperty("contentY", feedList->property("originY").toDouble() + 100000);
    settlePanel(clock, 40);
  }
}

TEST_F(PanelLayoutTest, TheStickyHeaderNamesTheTurnUnderItAndTheStripCoversNoTile) {
  ShownPanel shown(*this);
  ASSERT_NO_FATAL_FAILURE(shown.show(QSize(400, 720)));
  QQuickItem* list = shown.item("feedList");
  ASSERT_TRUE(list);
  auto* content = list->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(content);
  // The built tiles in list order.
  auto tiles = [&] {
    QList<QQuickItem*> out;
    for (QQuickItem* child : content->childItems())
      if (child->objectName().startsWith(QLatin1String("turn_")) && child->isVisible()) out << child;
    std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    return out;
  };
  const QList<QQuickItem*> all = tiles();
  ASSERT_GE(all.size(), 6);
  const QRectF listRect = shown.place("feedList");
  for (int k = 1; k + 1 < all.size(); ++k) {
    const QString label = all[k]->property("speakerLabel").toString();
    SCOPED_TRACE(QStringLiteral("tile %1 (%2)").arg(k).arg(label).toStdString());
    // The tile's top 40 px above the list's top edge: the turn under the header is this one.
    list->setProperty("contentY", all[k]->y() + 40);
    settlePanel(clock, 30);
    QQuickItem* sticky = shown.item("stickyHeaderText");
    ASSERT_TRUE(sticky) << "no header";
    EXPECT_EQ(sticky->property("text").toString(), label);
    EXPECT_EQ(all[k]->property("speakerLabel").toString(), label) << "the tiles were rebuilt";

    // Neither the header nor the chip lies over the list, so no tile's header row or buttons
    // are under them.
    const QRectF header = shown.place("stickyHeader");
    const QRectF chip = shown.place("aiFilterChip");
    EXPECT_LE(header.bottom(), listRect.top());
    EXPECT_LE(chip.bottom(), listRect.top());
    EXPECT_FALSE(header.intersects(chip));
    QList<QQuickItem*> buttons;
    for (const char* name : {"turnDelete", "turnCopy", "turnSpeaker"})
      collectNamed(content, QString::fromUtf8(name), buttons);
    for (QQuickItem* b : buttons) {
      if (!b->isVisible()) continue;
      const QRectF seen = b->mapRectToScene(QRectF(0, 0, b->width(), b->height())).intersected(listRect);
      EXPECT_FALSE(seen.intersects(chip)) << b->objectName().toStdString();
      EXPECT_FALSE(seen.intersects(header)) << b->objectName().toStdString();
    }
    if (k == all.size() / 2) saveWindowShot(shown.window, "panel_sticky_header.png");

    // At rest in the gap above the tile, its top 3 px below the edge: the turn above has gone,
    // this one is at the top of the list with its own header, and no header names the one above.
    list->setProperty("contentY", all[k]->y() - 3);
    settlePanel(clock, 30);
    EXPECT_FALSE(shown.item("stickyHeaderText"))
        << "names " << shown.item("stickyHeaderText")->property("text").toString().toStdString();
    if (k == all.size() / 2) saveWindowShot(shown.window, "panel_sticky_header_gap.png");
  }
  // Back at the top: no header, and the first tile whole below the strip.
  list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
  settlePanel(clock, 30);
  EXPECT_FALSE(shown.item("stickyHeaderText"));
  EXPECT_GE(shown.place(("turn_" + all[0]->property("turnId").toString()).toUtf8().constData()).top(), listRect.top());
  saveWindowShot(shown.window, "panel_sticky_header_top.png");
}

}  // namespace
}  // namespace parlivo::testing
