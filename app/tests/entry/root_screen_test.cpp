/*
 * Loads the real root screen from the program's resources into an offscreen window and checks its
 * wiring and its looks. The fixture gives it a real ParlivoAppState over fake preferences, so a
 * mode chosen in the screen can be followed into the state, back into the screen and into the
 * store. The looks are judged from two grabs: the window's, saved as a picture, and the item's
 * own, which keeps the translucency and is compared with the expected colours.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>

#include "entry/parlivo_app_state.h"
#include "fake_platform.h"
#include "test_support.h"
#include "theme/system_appearance.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

// Stays dark and sends no change, so the theme moves only when a test sets the mode.
class StillAppearance : public SystemAppearance {
 public:
  bool isLight() const override { return false; }
};

class RootScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets the engine find the Parlivo module, whose files are built into the program.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window.resize(400, 720);
    // Translucent, as the host makes the main window.
    QSurfaceFormat format = window.format();
    // The alpha channel has to be asked for before the window is first shown, as its surface is
    // created then with the format set so far.
    format.setAlphaBufferSize(8);
    window.setFormat(format);
    window.setColor(Qt::transparent);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/ParlivoApp.qml")));
    // The state is set during creation, before bindings are first evaluated, so the screen does
    // not start with a null appState. A setProperty afterwards would come too late for that.
    root.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&state)}})));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    ASSERT_TRUE(component.errors().isEmpty());
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override { ThemeFlag::setLight(false); }

  // Lets the 200 ms theme animation finish.
  static void settleTheme() { QTest::qWait(ParlivoAppState::kThemeAnimationMs + 150); }

  // The root screen's own pixels, translucency kept (the offscreen window has no alpha channel).
  QImage itemGrab() {
    // The grab is finished only when a later frame is rendered, so the signal is connected first
    // and the event loop then run until it arrives. An empty image means the grab could not start.
    QSharedPointer<QQuickItemGrabResult> result = root->grabToImage();
    if (!result) return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    testing::waitUntil([&] { return ready; });
    return result->image();
  }

  testing::FakePreferences prefs;
  StillAppearance appearance;
  ParlivoAppState state{prefs, appearance};
  QQmlEngine engine;
  QQuickWindow window;
  // Declared last and so destroyed first, while the window, the engine and the state its bindings
  // use are still there.
  std::unique_ptr<QQuickItem> root;
};

TEST_F(RootScreenTest, LoadsAndHandsTheModeOn) {
  EXPECT_TRUE(root->property("title").toString() == QStringLiteral("Parlivo"));
  EXPECT_EQ(root->width(), 400);
  EXPECT_EQ(root->property("mode").toInt(), int(UiMode::Dark));
  // Functions written in QML take their arguments as QVariant, hence the double wrapping.
  QMetaObject::invokeMethod(root.get(), "onMode", Q_ARG(QVariant, QVariant(int(UiMode::Light))));
  EXPECT_EQ(state.mode(), UiMode::Light);
  EXPECT_EQ(root->property("mode").toInt(), int(UiMode::Light));
  EXPECT_EQ(prefs.values.value(QStringLiteral("ov-ui-mode")).toString(), QStringLiteral("light"));
}

TEST_F(RootScreenTest, ScreenshotsInBothThemes) {
  struct Case {
    UiMode mode;
    const char* file;
    QRgb glass;  // the home panel's tint
  };
  // Alpha comes first in these values: the light glass has 0xF5 = 245 of 255, the dark one 0xCC =
  // 204.
  const Case cases[] = {{UiMode::Light, "root_light.png", 0xF5F8F9FC}, {UiMode::Dark, "root_dark.png", 0xCC1A1E28}};
  for (const Case& c : cases) {
    state._setMode(c.mode);
    settleTheme();
    const QImage screenshot = window.grabWindow();
    ASSERT_FALSE(screenshot.isNull());
    EXPECT_TRUE(screenshot.save(testing::screenshotDir() + QLatin1Char('/') + QLatin1String(c.file)));
    const QImage shot = itemGrab();
    ASSERT_FALSE(shot.isNull());
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // fromRgba keeps the alpha; a QColor made directly from the number would be opaque.
    const QColor glass = QColor::fromRgba(c.glass);
    EXPECT_NEAR(centre.alpha(), glass.alpha(), 2) << c.file;
    EXPECT_NEAR(centre.red(), glass.red(), 3) << c.file;
    EXPECT_NEAR(centre.blue(), glass.blue(), 3) << c.file;
    // Outside the rounded corner the window stays transparent.
    EXPECT_EQ(shot.pixelColor(0, 0).alpha(), 0) << c.file;
  }
}

}  // namespace
}  // namespace parlivo
