// Click-through and the mini orb against a recording window: refusal without the hot key, the
// boundary that follows the top column, the phase kept aside and restored, the orb's size and the
// way back; the orb's look and its painted parts.
#include "window_modes/window_modes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "fake_platform.h"
#include "parlivo/log.h"
#include "parlivo/window_fit.h"
#include "test_support.h"
#include "theme/tokens.h"
#include "window_modes/mini_orb.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

class WindowModesTest : public ::testing::Test {
 protected:
  WindowModesTest() {
    window.setSize(QSize(400, 720));
    window.setPosition(QPoint(900, 60));
    window.log.clear();
  }
  WindowModePanel panel() {
    WindowModePanel p;
    p.mounted = [this] { return mounted; };
    p.hotkeyReady = [this] { return hotkeyReady; };
    p.enterPassthrough = [this] { events << "enterPassthrough"; };
    p.leavePassthrough = [this] { events << "leavePassthrough"; };
    p.toast = [this](const QString& m, bool ok) { events << QStringLiteral("toast %1 %2").arg(ok).arg(m); };
    p.closeOverlays = [this] { events << "closeOverlays"; };
    // Frames come when the test says so.
    p.afterNextFrame = [this](std::function<void()> fn) { frames.push_back(std::move(fn)); };
    return p;
  }
  void nextFrame() {
    auto pending = std::move(frames);
    frames.clear();
    for (auto& fn : pending) fn();
  }

  FakeWindowManager window;
  bool mounted = true;
  bool hotkeyReady = true;
  QStringList events;
  std::vector<std::function<void()>> frames;
  WindowModes modes{window, panel()};
};

TEST_F(WindowModesTest, RefusedWithoutTheHotKey) {
  hotkeyReady = false;
  LogCapture log;
  modes.setClickThrough(true);
  EXPECT_FALSE(modes.clickThrough());
  EXPECT_EQ(log.lines(), QStringList{"[pt] hotkey unavailable; refusing click-through"});
  // A warning, and the phase is left alone.
  EXPECT_EQ(events, QStringList{"toast 0 " + WindowModes::kRefusedText});
  nextFrame();
  EXPECT_TRUE(window.log.isEmpty());
}

TEST_F(WindowModesTest, OnLeavesTheTopColumnClickableAndFollowsItsHeight) {
  modes.topColumnMeasured(96.4);
  modes.setClickThrough(true);
  EXPECT_TRUE(modes.clickThrough());
  EXPECT_EQ(events, QStringList{"enterPassthrough"});
  // The window is told after the next frame.
  EXPECT_TRUE(window.log.isEmpty());
  nextFrame();
  EXPECT_TRUE(window.ignoringMouse);
  EXPECT_EQ(window.interactiveRect, QRect(0, 0, 400, 97));
  EXPECT_EQ(modes.topHeight(), 96.4);

  // A banner appears: the boundary moves down; a change of half a point or less is no change.
  window.log.clear();
  modes.topColumnMeasured(96.8);
  EXPECT_TRUE(window.log.isEmpty());
  modes.topColumnMeasured(140);
  EXPECT_EQ(window.interactiveRect, QRect(0, 0, 400, 140));
  EXPECT_EQ(window.log, QStringList{"setIgnoreMouseEvents 1"});

  // Switching on again keeps the phase that was kept aside.
  modes.setClickThrough(true);
  EXPECT_EQ(events, QStringList{"enterPassthrough"});

  modes.toggleClickThrough();
  EXPECT_FALSE(modes.clickThrough());
  EXPECT_EQ(events, (QStringList{"enterPassthrough", "leavePassthrough"}));
  nextFrame();
  EXPECT_FALSE(window.ignoringMouse);
}

TEST_F(WindowModesTest, AFailingWindowIsLogged) {
  window.failIgnoreMouse = true;
  modes.setClickThrough(true);
  LogCapture log;
  nextFrame();
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("[pt] ignoring mouse events failed"));
  EXPECT_TRUE(modes.clickThrough());
}

TEST_F(WindowModesTest, NothingAfterThePanelWentAway) {
  modes.setClickThrough(true);
  mounted = false;
  nextFrame();
  EXPECT_TRUE(window.log.isEmpty());
}

TEST_F(WindowModesTest, MiniModeAndBack) {
  modes.topColumnMeasured(90);
  modes.setClickThrough(true);
  nextFrame();
  events.clear();
  window.log.clear();
  LogCapture log;

  modes.enterMini();
  EXPECT_TRUE(modes.mini());
  // Click-through goes off first, the earlier phase comes back, the overlays close.
  EXPECT_FALSE(modes.clickThrough());
  EXPECT_EQ(events, (QStringList{"leavePassthrough", "closeOverlays"}));
  EXPECT_EQ(window.log, (QStringList{"setResizable 0", "setMinimumSize 84x84", "setHasShadow 0",
                                     "setTitleBarHidden 1 0", "setSize 84x84"}));
  EXPECT_EQ(log.lines(), QStringList{"[mini] size=84x84 pos=900,60 visible=false"});
  nextFrame();
  EXPECT_FALSE(window.ignoringMouse);

  // Entering again changes nothing.
  window.log.clear();
  modes.enterMini();
  EXPECT_TRUE(window.log.isEmpty());

  modes.exitMini();
  EXPECT_FALSE(modes.mini());
  EXPECT_EQ(window.log, (QStringList{"setResizable 1", "setMinimumSize 320x240", "setHasShadow 1", "setSize 400x720",
                                     "setPosition 900,60", "setTitleBarHidden 1 1", "focus"}));
  EXPECT_EQ(window.size(), QSize(400, 720));
  EXPECT_EQ(window.minimumSize, QSize(320, 240));
}

// The orb was dragged to another display, from which the panel was left to the right monitor;
// that monitor is gone when the panel comes back.
TEST_F(WindowModesTest, BackFromMiniOntoADisplayThatIsStillThere) {
  FakeScreens screens;
  screens.list = {{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)},
                  {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};
  screens.cursor = {100, 100};
  WindowModePanel p = panel();
  p.reachableFrame = [&](QRect frame) { return reachableFrame(screens, frame, WindowModes::kPanelMinimum); };
  WindowModes onScreens(window, std::move(p));
  window.setPosition(QPoint(2200, 160));

  // While the display is there, the panel returns where it was.
  onScreens.enterMini();
  window.setPosition(QPoint(300, 300));
  onScreens.exitMini();
  EXPECT_EQ(window.position(), QPoint(2200, 160));
  EXPECT_EQ(window.size(), QSize(400, 720));

  onScreens.enterMini();
  window.setPosition(QPoint(300, 300));
  screens.list.removeLast();
  window.log.clear();
  onScreens.exitMini();
  EXPECT_EQ(window.log, (QStringList{"setResizable 1", "setMinimumSize 320x240", "setHasShadow 1", "setSize 400x720",
                                     "setPosition 520,102", "setTitleBarHidden 1 1", "focus"}));

  // A lower display than the panel was made for: as high as the display.
  onScreens.enterMini();
  screens.list = {{QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)}};
  window.log.clear();
  onScreens.exitMini();
  EXPECT_EQ(window.size(), QSize(400, 500));
  EXPECT_EQ(window.position(), QPoint(400, 0));
}

TEST(OrbLook, ColoursPeriodsAndIntensity) {
  OrbLook look;
  EXPECT_EQ(look.color(), QColor::fromRgba(0xFF7FB3A6));
  EXPECT_EQ(look.intensity(), 0.35);
  EXPECT_EQ(look.breathMs(), 3200);
  EXPECT_EQ(look.barsMs(), 1250);
  EXPECT_EQ(look.glowOpacity(), 0.12);
  EXPECT_EQ(look.ringOpacity(), 0.62);
  EXPECT_DOUBLE_EQ(look.scale(), 0.92);
  EXPECT_DOUBLE_EQ(look.glowBlur(), 1.5);
  look.setBreath(1);
  EXPECT_DOUBLE_EQ(look.scale(), 1.0);
  EXPECT_DOUBLE_EQ(look.glowBlur(), 3.5);

  look.setActive(true);
  EXPECT_EQ(look.color(), Tokens::color(Tokens::Role::SelfGreen));
  EXPECT_EQ(look.intensity(), 1.0);
  EXPECT_EQ(look.breathMs(), 1100);
  EXPECT_EQ(look.barsMs(), 620);
  EXPECT_DOUBLE_EQ(look.glowBlur(), 6.0);
  EXPECT_EQ(look.barColor(), QColor::fromRgba(0xFFF2FBF8));
  look.setError(true);
  EXPECT_EQ(look.color(), Tokens::color(Tokens::Role::Warning));
  EXPECT_EQ(look.barColor(), Tokens::color(Tokens::Role::Warning));
  EXPECT_EQ(look.intensity(), 0.9);
  // The breath is eased in and out: slow at both ends.
  look.setBreath(0.1);
  EXPECT_LT(look.eased(), 0.1);
  look.setBreath(0.5);
  EXPECT_NEAR(look.eased(), 0.5, 1e-9);
}

TEST(OrbitPainter, DotsTwinkleAndRepaintOnlyOnChange) {
  const QPointF c(42, 42);
  // At t = 0 each dot sits at its phase on its radius.
  EXPECT_NEAR(OrbitPainter::dotPosition(0, 0, c).x(), 42 + 33, 1e-9);
  EXPECT_NEAR(QLineF(c, OrbitPainter::dotPosition(1, 0.3, c)).length(), 37, 1e-9);
  EXPECT_NEAR(QLineF(c, OrbitPainter::dotPosition(2, 0.7, c)).length(), 30, 1e-9);
  EXPECT_NEAR(OrbitPainter::twinkle(0, 0), 0.6, 1e-9);
  // The second dot goes the other way.
  const QPointF a = OrbitPainter::dotPosition(1, 0, c), b = OrbitPainter::dotPosition(1, 0.01, c);
  const double turn = (a.x() - c.x()) * (b.y() - c.y()) - (a.y() - c.y()) * (b.x() - c.x());
  EXPECT_LT(turn, 0);

  OrbitPainter painter;
  painter.setT(0.25);
  painter.setT(0.25);
  painter.setColor(QColor("#ff0000"));
  painter.setColor(QColor("#ff0000"));
  painter.setIntensity(1.0);
  EXPECT_EQ(painter.repaints(), 3);
}

TEST(BouncyBars, HeightsFollowTheValue) {
  EXPECT_DOUBLE_EQ(BouncyBars::barHeight(0, 0), 8);
  EXPECT_NEAR(BouncyBars::barHeight(0, 0.25), 11.5, 1e-6);
  EXPECT_NEAR(BouncyBars::barHeight(1, 0.95), 15 + 4.5, 1e-6);
  EXPECT_NEAR(BouncyBars::barHeight(2, 0.38), 11, 1e-6);
  // One period later the same.
  EXPECT_NEAR(BouncyBars::barHeight(2, 0.9), BouncyBars::barHeight(2, 1.9), 1e-9);
}

// The orb itself, drawn: idle, live and in trouble.
TEST(MiniOrbScreen, DrawnAtEightyFourSquare) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(3 * 84 + 40, 104);
  window.setColor(QColor("#3b4348"));
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/MiniOrb.qml")));
  std::vector<std::unique_ptr<QQuickItem>> orbs;
  const QList<QVariantMap> states{{{"active", false}, {"error", false}, {"streaming", false}},
                                  {{"active", true}, {"error", false}, {"streaming", true}},
                                  {{"active", false}, {"error", true}, {"streaming", false}}};
  for (int i = 0; i < 3; ++i) {
    auto* orb = qobject_cast<QQuickItem*>(component.createWithInitialProperties(states[i]));
    ASSERT_TRUE(orb) << component.errorString().toStdString();
    orb->setParentItem(window.contentItem());
    orb->setPosition(QPointF(10 + i * 94, 10));
    orbs.emplace_back(orb);
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(500);
  EXPECT_EQ(orbs[0]->size(), QSizeF(84, 84));
  const QImage shot = window.grabWindow();
  shot.save(QDir(screenshotDir()).filePath("mini_orb.png"));
  shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .save(QDir(screenshotDir()).filePath("mini_orb_x3.png"));

  // A tap on the orb returns to the panel; the button at its lower right starts or stops.
  QSignalSpy taps(orbs[1].get(), SIGNAL(tapped()));
  QSignalSpy toggles(orbs[1].get(), SIGNAL(toggled()));
  const QPointF origin = orbs[1]->position();
  QTest::mouseClick(&window, Qt::LeftButton, {}, (origin + QPointF(24, 30)).toPoint());
  QTest::mouseClick(&window, Qt::LeftButton, {}, (origin + QPointF(84 - 13, 84 - 13)).toPoint());
  EXPECT_EQ(taps.count(), 1);
  EXPECT_EQ(toggles.count(), 1);
}

}  // namespace
