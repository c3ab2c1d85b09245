// The native screenshot viewer on a private 1440 x 900 desktop without a window manager: titles
// and stepping with the keys, Escape, the default and the stored frame across a restart, images
// that cannot be loaded, and zooming.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "parlivo/json_preferences.h"
#include "test_support.h"
#include "viewer/screenshot_frame.h"
#include "viewer/screenshot_view.h"
#include "viewer/screenshot_window_controller.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::waitUntil;
using testing::runTool;
using testing::XClient;

// Drives a real viewer window through the X server and checks the outcome from outside, by title,
// mapping and geometry, as well as through the controller's own state. Each test starts with a
// controller on an empty temporary directory, which holds both the pictures and the preferences
// file; calling launch() again imitates a restart, since only that file carries over. Keys, wheel
// clicks and window changes come from xdotool and take effect later, so the tests wait for a
// result before sending the next input. The directory is declared first and the viewer last, so
// the viewer is destroyed before the preferences and the files it was given.
class ScreenshotViewerTest : public ::testing::Test {
 protected:
  QString image(const QString& name, QSize size, QColor colour = Qt::darkCyan) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = dir.filePath(name);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. A failed save is reported, but the path is still handed back.
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
  }
  // Gives a file that exists, can be opened and has a PNG name and first bytes, yet holds no
  // picture. This tests failed decoding, as opposed to a missing file. The contents are flushed
  // when the local QFile is destroyed on return.
  QString notAnImage(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG but nothing after it");
    return path;
  }
  QString prefsPath() const { return dir.filePath(QStringLiteral("preferences.json")); }

  // A fresh controller on the stored preferences, as a new launch would have.
  void launch() {
    // The old controller was built on the old preferences object, so it has to go before that
    // object is replaced in the next line.
    viewer.reset();
    preferences = std::make_unique<JsonPreferences>(prefsPath());
    viewer = std::make_unique<ScreenshotWindowController>(*preferences);
  }

  // Needs a window to exist, as the pointer is not checked here; shownAndActive() tests it before
  // calling this.
  xcb_window_t windowId() const { return static_cast<xcb_window_t>(viewer->window()->winId()); }
  QString shownTitle() const { return x.title(windowId()); }
  // Tests that press keys wait for this first, because xdotool sends a key without a named window
  // to whichever window has the input focus. A window that is only mapped could miss it.
  bool shownAndActive() const {
    return viewer->window() && x.isMapped(windowId()) && viewer->window()->isActiveWindow();
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
  // check.
  void press(const char* key) { ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"key", key}), 0); }
  // The title is read back from the X server, so it lags behind the key press that causes it;
  // hence the wait of up to five seconds.
  bool titleBecomes(const QString& title) {
    return waitUntil([&] { return shownTitle() == title; }, std::chrono::seconds(5));
  }

  void SetUp() override { launch(); }

  QTemporaryDir dir;
  XClient x;
  std::unique_ptr<JsonPreferences> preferences;
  std::unique_ptr<ScreenshotWindowController> viewer;
};

TEST_F(ScreenshotViewerTest, ArrowKeysStepWithWrapAroundAndEscapeHides) {
  const QStringList shots{image("a.png", {640, 480}), image("b.png", {640, 480}), image("c.png", {640, 480})};
  ASSERT_TRUE(viewer->show(shots, 0));
  ASSERT_TRUE(waitUntil([&] { return shownAndActive(); }));
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 1 / 3")));

  // Left from the first of three images wraps to index 2, and the following Right wraps back to 0.
  press("Left");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 3 / 3")));
  EXPECT_EQ(viewer->index(), 2);
  press("Right");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 1 / 3")));
  press("Right");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 2 / 3")));

  // Showing the window has already stored a frame. It is remembered here to prove that hiding with
  // Escape neither removes nor rewrites it.
  const QJsonValue frameBefore = preferences->value(ScreenshotWindowController::kFrameKey);
  ASSERT_TRUE(frameBefore.isString());
  press("Escape");
  EXPECT_TRUE(waitUntil([&] { return !x.isMapped(windowId()); }));
  EXPECT_FALSE(viewer->window()->isVisible());
  EXPECT_EQ(preferences->value(ScreenshotWindowController::kFrameKey), frameBefore);
}

// With three images, -3 becomes index 0 and 9 becomes index 2. The second call also shows that
// show() can be repeated on a visible viewer to replace its list and position.
TEST_F(ScreenshotViewerTest, IndexIsClampedAndASingleShotHasThePlainTitle) {
  const QStringList shots{image("a.png", {300, 200}), image("b.png", {300, 200}), image("c.png", {300, 200})};
  ASSERT_TRUE(viewer->show(shots, -3));
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 1 / 3")));
  ASSERT_TRUE(viewer->show(shots, 9));
  EXPECT_EQ(viewer->index(), 2);
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 3 / 3")));

  ASSERT_TRUE(viewer->show({shots.at(1)}, 0));
  ASSERT_TRUE(waitUntil([&] { return shownAndActive(); }));
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图")));
  // With one image both keys wrap onto the same index, and the title must not gain a counter.
  press("Right");
  press("Left");
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_EQ(shownTitle(), QStringLiteral("截图"));
}

TEST_F(ScreenshotViewerTest, LargeImageOpensAtTheDefaultFrameCentred) {
  ASSERT_TRUE(viewer->show({image("big.png", {3000, 2000})}, 0));
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(windowId()); }));
  // Scale 0.387 on a 1440 x 900 screen.
  const QRect expected((1440 - 1161) / 2, (900 - 774) / 2, 1161, 774);
  EXPECT_TRUE(waitUntil([&] { return x.geometry(windowId()) == expected; }));
  // The whole image, filling the window.
  EXPECT_EQ(viewer->view()->magnification(), 1.0);
  EXPECT_EQ(viewer->view()->imageRect(), QRectF(0, 0, 1161, 774));
  EXPECT_EQ(preferences->stringValue(ScreenshotWindowController::kFrameKey),
            screenshot_frame::frameText(QRectF(expected)));
}

TEST_F(ScreenshotViewerTest, SmallImageOpensAtItsOwnSize) {
  ASSERT_TRUE(viewer->show({image("small.png", {400, 300})}, 0));
  // The position is the centred one: (1440 - 400) / 2 = 520 and (900 - 300) / 2 = 300.
  EXPECT_TRUE(waitUntil([&] { return x.geometry(windowId()) == QRect(520, 300, 400, 300); }));
}

TEST_F(ScreenshotViewerTest, FrameIsKeptAcrossARestartAndTheWindowComesBackWhereItWas) {
  const QStringList shots{image("a.png", {800, 600})};
  ASSERT_TRUE(viewer->show(shots, 0));
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(windowId()); }));
  const QString id = QString::number(windowId());
  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"windowsize", id, "700", "500"}), 0);
  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"windowmove", id, "60", "40"}), 0);
  const QRect moved(60, 40, 700, 500);
  // The window changes on the server first and Qt learns of it by events, so its own geometry must
  // catch up before the stored text is checked.
  ASSERT_TRUE(waitUntil([&] { return viewer->window()->geometry() == moved; }));
  EXPECT_TRUE(waitUntil([&] {
    return preferences->stringValue(ScreenshotWindowController::kFrameKey) == QStringLiteral("{{60, 40}, {700, 500}}");
  }));

  // Hidden and shown again in the same run: where the user left it.
  viewer->window()->close();
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(windowId()); }));
  ASSERT_TRUE(viewer->show(shots, 0));
  EXPECT_TRUE(waitUntil([&] { return x.isMapped(windowId()) && x.geometry(windowId()) == moved; }));

  // The next launch opens at the stored frame.
  launch();
  // A picture of another size is used on purpose: its default would be 1161 x 774, so a window of
  // 700 x 500 can only come from the stored frame.
  ASSERT_TRUE(viewer->show({image("other.png", {3000, 2000})}, 0));
  EXPECT_TRUE(waitUntil([&] { return x.isMapped(windowId()) && x.geometry(windowId()) == moved; }));
}

TEST_F(ScreenshotViewerTest, StoredFrameOffEveryScreenGivesTheDefault) {
  // The frame starts beyond the 1440 x 900 desktop on both axes, so no screen overlaps it. It must
  // also reach the file, because launch() reads the preferences from there again.
  ASSERT_TRUE(
      preferences->setValue(ScreenshotWindowController::kFrameKey, QStringLiteral("{{3000, 2000}, {800, 600}}")));
  launch();
  ASSERT_TRUE(viewer->show({image("small.png", {400, 300})}, 0));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(windowId()) == QRect(520, 300, 400, 300); }));
}

TEST_F(ScreenshotViewerTest, ImageThatCannotBeLoadedAnswersFalseAndChangesNothing) {
  EXPECT_FALSE(viewer->show({}, 0));
  EXPECT_FALSE(viewer->show({notAnImage("broken.png")}, 0));
  EXPECT_FALSE(viewer->show({dir.filePath(QStringLiteral("missing.png"))}, 0));
  // Either state is accepted, no window created yet or one that was never shown.
  EXPECT_TRUE(viewer->window() == nullptr || !viewer->window()->isVisible());
  EXPECT_FALSE(preferences->value(ScreenshotWindowController::kFrameKey).isString());

  // A failed "show" while the viewer is up leaves it as it was.
  const QStringList shots{image("a.png", {300, 200}), image("b.png", {300, 200})};
  ASSERT_TRUE(viewer->show(shots, 1));
  // The requested image decides the result: the second path loads, but index 0 is the broken one,
  // so the call fails and the earlier list, index and title stay.
  EXPECT_FALSE(viewer->show({notAnImage("broken.png"), shots.at(0)}, 0));
  EXPECT_EQ(viewer->paths(), shots);
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 2 / 2")));
}

// The broken image keeps its place in the numbering: Right goes from index 0 past 1 to 2 and the
// title reads 3 / 3, not 2 / 2. Left passes over it in the same way.
TEST_F(ScreenshotViewerTest, SteppingPassesOverImagesThatCannotBeLoaded) {
  const QStringList shots{image("a.png", {300, 200}), notAnImage("b.png"), image("c.png", {300, 200})};
  ASSERT_TRUE(viewer->show(shots, 0));
  ASSERT_TRUE(waitUntil([&] { return shownAndActive(); }));
  press("Right");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 3 / 3")));
  EXPECT_EQ(viewer->index(), 2);
  press("Left");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 1 / 3")));
  EXPECT_EQ(viewer->index(), 0);

  // Nothing else loads: index and title stay together.
  ASSERT_TRUE(viewer->show({shots.at(0), shots.at(1)}, 0));
  // The step passes over index 1 and wraps round to the image it started from.
  press("Right");
  EXPECT_TRUE(titleBecomes(QStringLiteral("截图 1 / 2")));
  EXPECT_EQ(viewer->index(), 0);
}

TEST_F(ScreenshotViewerTest, KeysOfAnotherWindowAreLeftAlone) {
  const QStringList shots{image("a.png", {300, 200}), image("b.png", {300, 200})};
  ASSERT_TRUE(viewer->show(shots, 0));
  ASSERT_TRUE(waitUntil([&] { return shownAndActive(); }));
  QWidget other;
  other.setGeometry(900, 600, 200, 150);
  other.show();
  other.activateWindow();
  // The other window must really hold the focus before the keys are sent, or they would go to the
  // viewer and step or hide it.
  ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
  press("Right");
  press("Escape");
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_TRUE(viewer->window()->isVisible());
  EXPECT_EQ(shownTitle(), QStringLiteral("截图 1 / 2"));
}

TEST_F(ScreenshotViewerTest, ZoomedOutImageStaysCentredAndAResizeFitsItAgain) {
  ASSERT_TRUE(viewer->show({image("shot.png", {800, 600})}, 0));
  ASSERT_TRUE(waitUntil([&] { return shownAndActive(); }));
  ScreenshotView* view = viewer->view();
  const QPoint centre = x.geometry(windowId()).center();
  // Ctrl and the wheel, two notches down then eight up.
  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"mousemove", QString::number(centre.x()), QString::number(centre.y()),
                                                "keydown", "ctrl", "click", "--repeat", "2", "5", "keyup", "ctrl"}),
            0);
  ASSERT_TRUE(waitUntil([&] { return view->magnification() < 0.8; })) << view->magnification();
  const QRectF doc = view->documentRect();
  const QPointF middle(view->contentSize().width() / 2, view->contentSize().height() / 2);
  // A document smaller than the view is held in the middle, with one pixel of tolerance for
  // rounding.
  EXPECT_NEAR(doc.center().x(), middle.x(), 1.0);
  EXPECT_NEAR(doc.center().y(), middle.y(), 1.0);
  EXPECT_LT(doc.width(), view->contentSize().width());

  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"keydown", "ctrl", "click", "--repeat", "8", "4", "keyup", "ctrl"}), 0);
  ASSERT_TRUE(waitUntil([&] { return view->magnification() > 2.0; })) << view->magnification();
  EXPECT_GT(view->documentRect().width(), view->contentSize().width());

  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"windowsize", QString::number(windowId()), "600", "500"}), 0);
  // A resize drops the zoom reached above and returns to the fitted size, so magnification and
  // content size are awaited together.
  EXPECT_TRUE(waitUntil([&] { return view->magnification() == 1.0 && view->contentSize() == QSizeF(600, 500); }));
  // The document takes up the whole view even where the image inside it leaves empty bands.
  EXPECT_EQ(view->documentRect(), QRectF(0, 0, 600, 500));
  // 800 x 600 fitted into 600 x 500: 600 x 450, in the middle.
  EXPECT_EQ(view->imageRect(), QRectF(0, 25, 600, 450));
}

}  // namespace
}  // namespace parlivo::host
