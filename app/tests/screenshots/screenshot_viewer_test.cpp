// The screenshot viewer and gallery: the host's viewer first, the in-app dialog when it says no,
// stepping with wrap-around, the gallery's size, tiles and hand-over to the viewer; the labels.
#include "screenshots/screenshot_viewer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "parlivo/method_channel.h"
#include "quick_items.h"
#include "screenshot_images.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// The host's end of "orvelle/screenshot": answers "show" with `answer` (none: not implemented).
class FakeViewerHost {
 public:
  // Each call is recorded before the answer is chosen, so tests can check what the host was asked
  // even when it declines.
  FakeViewerHost() : channel_(QStringLiteral("orvelle/screenshot"), ChannelEnd::Host) {
    channel_.setHandler([this](const QString& method, const QVariant& args, MethodReply reply) {
      calls << QVariantMap{{"method", method}, {"args", args}};
      if (answer)
        reply(MethodResult::success(*answer));
      else
        reply(MethodResult::notImplemented());
    });
  }
  // The default is a host that declines, so a test that leaves this alone gets the in-app dialog.
  // An empty optional and an optional holding an empty QVariant differ: the first replies "not
  // implemented", the second succeeds with a null value.
  std::optional<QVariant> answer = QVariant(false);
  QVariantList calls;

 private:
  // Declared last and therefore destroyed first, so the handler's captured object still has its
  // answer and call list while the channel goes away.
  MethodChannel channel_;
};

// Holds a real window with a plain page item as the caller's context, three slide files on disk
// and the fake host. Tests start the viewer or gallery from the context, then look up items by
// object name under the window's content item.
class ScreenshotViewerTest : public ::testing::Test {
 protected:
  // The channels are reset before the fake host registers, so no handler from an earlier test is
  // left to answer. The resize comes before the page exists and so sizes the window alone; tests
  // that resize again later size both.
  void SetUp() override {
    resetMethodChannels();
    host = std::make_unique<FakeViewerHost>();
    paths = writeSlides(dir.path(), 3);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    resize(400, 720);
    QQmlComponent page(&engine);
    page.setData("import QtQuick\nRectangle { objectName: \"page\"; color: \"#20252b\" }", QUrl());
    context.reset(qobject_cast<QQuickItem*>(page.create()));
    ASSERT_TRUE(context);
    context->setParentItem(window.contentItem());
    window.show();
    // Clicks, keys and window grabs need a window that is really on screen, so no test body starts
    // before it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override {
    context.reset();
    resetMethodChannels();
  }
  void resize(int w, int h) {
    window.resize(w, h);
    if (context) context->setSize(QSizeF(w, h));
  }
  // The wait runs the event loop for the given time, which lets bindings, animations and
  // coroutines move on; the extra pass handles what was queued at the very end.
  void settle(int ms = 60) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
  }
  QQuickItem* item(const QString& name) { return findItem(window.contentItem(), name); }
  QString textOf(const QString& name) {
    QQuickItem* i = item(name);
    return i ? i->property("text").toString() : QStringLiteral("<none>");
  }
  // Reads the state object from the dialog's "viewer" property. The result is null while no viewer
  // is open, and it belongs to that dialog, so fetch it afresh instead of keeping it across a
  // close.
  ScreenshotViewerState* viewerState() {
    QQuickItem* box = item(QStringLiteral("screenshotViewer"));
    return box ? box->property("viewer").value<ScreenshotViewerState*>() : nullptr;
  }
  void key(Qt::Key k) {
    QTest::keyClick(&window, k);
    settle(20);
  }
  void save(const QString& name) { window.grabWindow().save(QDir(screenshotDir()).filePath(name)); }

  QTemporaryDir dir;
  QStringList paths;
  std::unique_ptr<FakeViewerHost> host;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> context;
};

// With a start time of zero or less the label is the offset in minutes and seconds. Minutes don't
// carry into hours: 3,725,000 ms is 3725 s, or 62 × 60 + 5, hence "62:05". Part seconds are
// dropped, so 59,999 ms stays "00:59".
TEST(ScreenshotTimeLabel, OffsetOrClockTime) {
  EXPECT_EQ(screenshotTimeLabel(65'000, 0), "01:05");
  EXPECT_EQ(screenshotTimeLabel(3'725'000, 0), "62:05");
  EXPECT_EQ(screenshotTimeLabel(0, 0), "00:00");
  EXPECT_EQ(screenshotTimeLabel(59'999, -5), "00:59");
  // A positive second argument wins over the offset and is shown as local hours and minutes. The
  // offset isn't added: 09:07:42 plus 65 s would read 09:08. Building the time in the system's
  // zone keeps the expected text the same on every machine.
  const QDateTime at(QDate(2026, 3, 14), QTime(9, 7, 42), QTimeZone::systemTimeZone());
  EXPECT_EQ(screenshotTimeLabel(65'000, at.toMSecsSinceEpoch()), "09:07");
}

TEST(ScreenshotGallerySize, ClampedAndInsideTheWindow) {
  struct Case {
    QSizeF window;
    QSize box;
  };
  // The large window reaches the 680 × 520 limit. At 500 × 400 the width is 500 − 24 = 476, but
  // the height is 320, below the 376 that the margins alone would leave, so height has a further
  // limit in mid-sized windows.
  const Case cases[] = {
      {{1200, 900}, {680, 520}},
      {{500, 400}, {476, 320}},
      // The smallest panel window (320 × 240) still holds the whole gallery, 12 from its edges.
      {{320, 240}, {296, 216}},
      {{300, 250}, {276, 226}},
  };
  for (const Case& c : cases) EXPECT_EQ(screenshotGallerySize(c.window), c.box) << c.window.width();
}

// Covers the state without any window. From index 0, Left wraps to "c", then two Rights pass "a"
// and reach "b", which is "2 / 3". The return value tells the caller whether the key was used, so
// Space gives false.
TEST(ScreenshotViewerState, SteppingWrapsAndKeysAreConsumed) {
  ScreenshotViewerState three({"a", "b", "c"}, 0);
  EXPECT_EQ(three.counter(), "1 / 3");
  EXPECT_EQ(three.hint(), "← → 切换 · 滚轮缩放 · 点击空白处或 Esc 关闭");
  EXPECT_TRUE(three._onKey(Qt::Key_Left));
  EXPECT_EQ(three._path(), "c");
  EXPECT_TRUE(three._onKey(Qt::Key_Right));
  EXPECT_TRUE(three._onKey(Qt::Key_Right));
  EXPECT_EQ(three.counter(), "2 / 3");
  EXPECT_FALSE(three._onKey(Qt::Key_Space));
  int closes = 0;
  // The state only asks to be closed; whoever shows it has to react to the signal. Escape emits it
  // before _onKey returns, which is why the count can be checked at once.
  QObject::connect(&three, &ScreenshotViewerState::closeRequested, [&] { ++closes; });
  EXPECT_TRUE(three._onKey(Qt::Key_Escape));
  EXPECT_EQ(closes, 1);

  // With a single picture the arrow keys are still consumed, though the index stays at 0. The
  // counter is empty and the hint drops its part about switching.
  ScreenshotViewerState one({"only"}, 0);
  EXPECT_TRUE(one._onKey(Qt::Key_Right));
  EXPECT_EQ(one.index(), 0);
  EXPECT_EQ(one.counter(), "");
  EXPECT_EQ(one.hint(), "滚轮缩放 · 点击空白处或 Esc 关闭");

  // A start index outside the list moves to the nearest end: 9 of three becomes 2, and −3 becomes
  // 0. Zoom is held between 0.6 and 6 in the same way.
  EXPECT_EQ(ScreenshotViewerState({"a", "b", "c"}, 9).index(), 2);
  EXPECT_EQ(ScreenshotViewerState({"a", "b", "c"}, -3).index(), 0);
  EXPECT_EQ(ScreenshotViewerState::clampZoom(10), 6);
  EXPECT_EQ(ScreenshotViewerState::clampZoom(0.1), 0.6);
  EXPECT_EQ(ScreenshotViewerState::clampZoom(2.5), 2.5);
}

// When the host answers true, the task finishes without an in-app dialog. The pause before the
// last check gives a wrongly opened dialog time to appear.
TEST_F(ScreenshotViewerTest, HostViewerFirst) {
  host->answer = QVariant(true);
  await(showScreenshotViewer(context.get(), paths[1], paths, 1));
  ASSERT_EQ(host->calls.size(), 1);
  const QVariantMap call = host->calls[0].toMap();
  EXPECT_EQ(call["method"], "show");
  EXPECT_EQ(call["args"].toMap()["paths"].toStringList(), paths);
  EXPECT_EQ(call["args"].toMap()["index"], qint64(1));
  settle();
  EXPECT_EQ(item("screenshotViewer"), nullptr);
}

TEST_F(ScreenshotViewerTest, NativeWindowAnswers) {
  // An empty list is refused before the channel is used, so the host sees no call.
  EXPECT_FALSE(await(showNativeScreenshotWindow({}, 0)));
  EXPECT_TRUE(host->calls.isEmpty());
  struct Case {
    std::optional<QVariant> answer;
    bool shown;
  };
  // Only a boolean true means that the host has shown the pictures. The text "yes" is here because
  // QVariant would convert it to true, so the answer's type has to be checked as well as its
  // value.
  const Case cases[] = {{QVariant(true), true},
                        {QVariant(false), false},
                        {QVariant(), false},
                        {std::nullopt, false},
                        {QVariant("yes"), false}};
  for (const Case& c : cases) {
    host->answer = c.answer;
    EXPECT_EQ(await(showNativeScreenshotWindow(paths, 0)), c.shown);
  }
  // The call must also finish with false right after a channel reset, or a caller waiting on it
  // would never get to the in-app dialog.
  resetMethodChannels();
  EXPECT_FALSE(await(showNativeScreenshotWindow(paths, 0)));
}

TEST_F(ScreenshotViewerTest, InAppViewerStepsAndCloses) {
  resize(720, 480);
  bool closed = false;
  // This wrapper awaits the viewer's task and sets the flag when it ends, while the test goes on
  // driving the window. The task and flag are parameters, not captures: the lambda object is gone
  // after this statement, but parameters live in the coroutine's frame. The flag itself must
  // outlive the task.
  [](QCoro::Task<> t, bool& done) -> QCoro::Task<> {
    co_await std::move(t);
    done = true;
  }(showScreenshotViewer(context.get(), paths[0], paths, 0), closed);
  ASSERT_TRUE(waitUntil([&] { return item("screenshotViewer") != nullptr; }));
  settle(200);
  ASSERT_TRUE(viewerState());
  EXPECT_EQ(textOf("viewerCounter"), "1 / 3");
  EXPECT_EQ(textOf("viewerHint"), "← → 切换 · 滚轮缩放 · 点击空白处或 Esc 关闭");
  EXPECT_TRUE(item("viewerPrevious"));
  EXPECT_TRUE(item("viewerNext"));
  // The image box is 90 % × 86 % of the area, centred.
  QQuickItem* box = item("viewerImageBox");
  ASSERT_TRUE(box);
  // 720 × 0.9 is 648; 480 × 0.86 is 412.8, which is rounded to 413.
  EXPECT_EQ(box->width(), 648);
  EXPECT_EQ(box->height(), 413);
  save("screenshot_viewer.png");

  // Left from the first picture wraps to index 2 and Right wraps back to 0, so the click on the
  // next button lands on 1. Keys and buttons move the same index.
  key(Qt::Key_Left);
  EXPECT_EQ(viewerState()->index(), 2);
  EXPECT_EQ(textOf("viewerCounter"), "3 / 3");
  key(Qt::Key_Right);
  EXPECT_EQ(viewerState()->index(), 0);
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("viewerNext")));
  settle();
  EXPECT_EQ(viewerState()->index(), 1);
  // A tap on the image does nothing; one on the counter counts as blank and closes.
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(box));
  settle();
  EXPECT_FALSE(closed);
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("viewerCounter")));
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  settle();
  EXPECT_EQ(item("screenshotViewer"), nullptr);
}

// In a window where the image box reaches under the side arrows, the part of each arrow that lies
// over a white slide still stands out from the slide.
TEST_F(ScreenshotViewerTest, SideArrowsStandOutOverALightImage) {
  resize(720, 480);
  auto shown = showScreenshotViewer(context.get(), paths[0], paths, 0);
  // Status 1 is Image.Ready in Qt Quick. Without this wait the grab could be taken before the
  // slide is painted, and there would be no white to compare with.
  ASSERT_TRUE(waitUntil([&] { return item("viewerImage") && item("viewerImage")->property("status").toInt() == 1; }));
  settle(200);
  // Scene coordinates are used below as pixel positions in this grab, which holds at a device
  // pixel ratio of 1.
  const QImage shot = window.grabWindow();
  const QRectF box = item("viewerImageBox")->mapRectToScene(item("viewerImageBox")->boundingRect());
  for (const char* name : {"viewerPrevious", "viewerNext"}) {
    QQuickItem* arrow = item(QString::fromLatin1(name));
    ASSERT_TRUE(arrow) << name;
    const QRectF r = arrow->mapRectToScene(arrow->boundingRect());
    const QRectF overlap = r.intersected(box);
    // Guards the test's own premise: if a layout change pulls the arrows off the picture, the
    // comparison below would no longer test anything.
    ASSERT_GT(overlap.width(), 8) << name << ": the arrow no longer reaches over the image";
    // A point inside the round button and over the slide's white body, and the slide beside it.
    const bool left = r.center().x() < box.center().x();
    // The first point lies 6 inside the button's edge that faces the middle of the picture, the
    // second 12 beyond that edge at the same height. For the left arrow that edge is its right
    // side, for the right arrow its left.
    const QPoint onArrow(int(left ? r.right() - 6 : r.left() + 6), int(r.center().y()) - 6);
    const QPoint onSlide(int(left ? r.right() + 12 : r.left() - 12), onArrow.y());
    ASSERT_GT(qGray(shot.pixel(onSlide)), 240) << name << ": the slide is not white there";
    // The button must be more than 60 grey levels darker than the slide: over pure white, 255, it
    // has to be below 195.
    EXPECT_LT(qGray(shot.pixel(onArrow)), qGray(shot.pixel(onSlide)) - 60) << name;
  }
  key(Qt::Key_Escape);
  await(std::move(shown));
}

TEST_F(ScreenshotViewerTest, SingleImageAndEscape) {
  bool closed = false;
  [](QCoro::Task<> t, bool& done) -> QCoro::Task<> {
    co_await std::move(t);
    done = true;
  }(showScreenshotViewer(context.get(), paths[2], std::nullopt, 5), closed);
  ASSERT_TRUE(waitUntil([&] { return item("screenshotViewer") != nullptr; }));
  settle(150);
  // Without a list, the picture itself becomes a list of one and the index passed in, 5, is
  // brought down to 0 before the host is asked.
  EXPECT_EQ(host->calls[0].toMap()["args"].toMap()["paths"].toStringList(), QStringList{paths[2]});
  EXPECT_EQ(host->calls[0].toMap()["args"].toMap()["index"], qint64(0));
  EXPECT_EQ(textOf("viewerCounter"), "");
  EXPECT_EQ(item("viewerPrevious"), nullptr);
  EXPECT_EQ(item("viewerNext"), nullptr);
  EXPECT_EQ(textOf("viewerHint"), "滚轮缩放 · 点击空白处或 Esc 关闭");
  // The key is pressed to prove that a single picture stays at index 0, with no step out of range.
  key(Qt::Key_Right);
  EXPECT_EQ(viewerState()->index(), 0);
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(ScreenshotViewerTest, UnreadableImage) {
  const QString broken = dir.filePath("broken.png");
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  // Closing flushes the text to disk, so the viewer finds a file that exists but can't be decoded,
  // which is a different case from a missing file.
  f.close();
  auto shown = showScreenshotViewer(context.get(), broken, std::nullopt, 0);
  ASSERT_TRUE(waitUntil([&] { return item("viewerUnavailable") != nullptr; }));
  EXPECT_EQ(textOf("viewerUnavailable"), "图片不可用");
  key(Qt::Key_Escape);
  await(std::move(shown));
}

TEST_F(ScreenshotViewerTest, NothingOpensWhenTheCallerIsGone) {
  host->answer = QVariant(false);
  auto shown = showScreenshotViewer(context.get(), paths[0], paths, 0);
  // The context is destroyed after the call has started but before the test awaits its end. The
  // host has declined, so the in-app dialog would be next; the task has to notice that its parent
  // is gone and finish without opening it.
  context.reset();
  await(std::move(shown));
  settle();
  EXPECT_EQ(item("screenshotViewer"), nullptr);
}

TEST_F(ScreenshotViewerTest, GalleryOpensTheViewerAtTheTappedShot) {
  // An empty list opens nothing.
  await(showScreenshotGallery(context.get(), {}));
  settle();
  EXPECT_EQ(item("screenshotGallery"), nullptr);

  // The second shot has no label on purpose: its tile must come without the label band that the
  // first one has.
  const QList<ScreenshotShot> shots{{paths[0], "09:30"}, {paths[1], ""}, {paths[2], "62:05"}};
  bool closed = false;
  [](QCoro::Task<> t, bool& done) -> QCoro::Task<> {
    co_await std::move(t);
    done = true;
  }(showScreenshotGallery(context.get(), shots), closed);
  ASSERT_TRUE(waitUntil([&] { return item("screenshotGallery") != nullptr; }));
  settle(400);
  QQuickItem* gallery = item("screenshotGallery");
  // The window is 400 × 720, so the width is 400 − 24 = 376 and the height stops at the 520 limit.
  EXPECT_EQ(gallery->width(), 376);
  EXPECT_EQ(gallery->height(), 520);
  EXPECT_EQ(textOf("galleryTitle"), "本次会议截图 · 3 张");
  EXPECT_EQ(textOf("galleryHint"), "点击放大，← → 切换");
  // Two tiles a row, 8 apart, each 1.6 times as wide as high.
  QQuickItem* grid = item("galleryGrid");
  ASSERT_TRUE(grid);
  QList<QQuickItem*> tiles;
  // The grid's content item can hold children that are not tiles, so only visible ones with a
  // "position" property count. Child order need not be display order, hence the sort by position
  // before tiles are addressed by index.
  for (QQuickItem* child : grid->property("contentItem").value<QQuickItem*>()->childItems())
    if (child->isVisible() && child->property("position").isValid()) tiles << child;
  std::sort(tiles.begin(), tiles.end(),
            [](auto* a, auto* b) { return a->property("position").toInt() < b->property("position").toInt(); });
  ASSERT_EQ(tiles.size(), 3);
  EXPECT_NEAR(tiles[1]->x() - (tiles[0]->x() + tiles[0]->width()), 8, 0.01);
  EXPECT_NEAR(tiles[0]->width(), 1.6 * tiles[0]->height(), 0.01);
  // Two tiles and one gap end 8 short of the grid's right edge. Together with the gap check this
  // fixes the row's layout without hard-coding a tile width.
  EXPECT_NEAR(tiles[0]->x() + 2 * tiles[0]->width() + 8, grid->width() - 8, 0.01);
  EXPECT_NEAR(tiles[2]->y() - (tiles[0]->y() + tiles[0]->height()), 8, 0.01);
  EXPECT_TRUE(findItem(tiles[0], "thumbBand"));
  EXPECT_FALSE(findItem(tiles[1], "thumbBand"));
  save("screenshot_gallery.png");

  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(tiles[2]));
  // The gallery gives way to the viewer instead of staying under it. The viewer gets all three
  // paths in their original order with the tapped index, and the host is asked first here too.
  ASSERT_TRUE(waitUntil([&] { return item("screenshotViewer") != nullptr; }));
  settle();
  EXPECT_EQ(item("screenshotGallery"), nullptr);
  EXPECT_EQ(viewerState()->index(), 2);
  EXPECT_EQ(viewerState()->paths(), paths);
  EXPECT_EQ(host->calls.last().toMap()["args"].toMap()["index"], qint64(2));
  key(Qt::Key_Escape);
  // The gallery's task is awaited through to the end of the viewer it opened, so the flag is
  // checked after Escape has closed that viewer.
  ASSERT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(ScreenshotViewerTest, GalleryFitsTheSmallestWindow) {
  resize(320, 240);
  // A file that is no picture gets the broken-image icon.
  auto shown = showScreenshotGallery(context.get(), {{dir.filePath("missing.png"), "09:29"}, {paths[0], "09:30"}});
  ASSERT_TRUE(waitUntil([&] { return item("screenshotGallery") != nullptr; }));
  settle(200);
  EXPECT_TRUE(waitUntil([&] { return item("thumbBroken") != nullptr; }));
  QQuickItem* gallery = item("screenshotGallery");
  const QRectF r = gallery->mapRectToScene(QRectF(0, 0, gallery->width(), gallery->height()));
  // 320 − 24 is 296 and 240 − 24 is 216, so the gallery sits 12 from each edge. Mapping to the
  // scene checks its position as well as its size.
  EXPECT_EQ(r, QRectF(12, 12, 296, 216));
  save("screenshot_gallery_small.png");
  // Closing the gallery by its button ends the task with no picture chosen, so no viewer may
  // follow.
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("galleryClose")));
  await(std::move(shown));
  settle();
  EXPECT_EQ(item("screenshotViewer"), nullptr);
}

}  // namespace
