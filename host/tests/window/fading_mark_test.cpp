// A fading mark in a translucent window drawn with software OpenGL on the GUI thread, on a private
// Xvfb display: between the window's frames the mark's own pixels change on the X server, laid
// over what the frame drew under it, while the window draws no frame; with something drawn over
// it, inside a layer, or clipped, it leaves the covered pixels alone and the frames show it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include "drawing/fading_mark.h"
#include "drawing/mark_image.h"
#include "test_support.h"

namespace parlivo {
namespace {

using parlivo::testing::ScopedEnvVar;
using parlivo::testing::waitUntil;

class FadingMarkTest : public ::testing::Test {
 protected:
  FadingMarkTest() : loop_("QSG_RENDER_LOOP", QByteArray("basic")), software_("LIBGL_ALWAYS_SOFTWARE", QByteArray("1")) {}

  // A 120 x 80 window: a dark opaque background, the QML `body` over it, shown and drawn once.
  void show(const QByteArray& body) {
    window_ = std::make_unique<QQuickWindow>();
    QSurfaceFormat format = window_->requestedFormat();
    format.setAlphaBufferSize(8);
    window_->setFormat(format);
    window_->setColor(Qt::transparent);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->resize(120, 80);
    QQmlComponent component(&engine_);
    component.setData("import QtQuick\nimport Parlivo\nRectangle { width: 120; height: 80; color: '#203040'\n" + body +
                          "\n}",
                      QUrl());
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root_) << component.errorString().toStdString();
    root_->setParentItem(window_->contentItem());
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, [this] { ++frames_; });
    window_->show();
    ASSERT_TRUE(waitUntil([&] { return window_->isExposed() && frames_ > 0; }));
    mark_ = root_->findChild<FadingMark*>(QStringLiteral("mark"));
    ASSERT_TRUE(mark_);
  }

  // The window's pixels of `rect` as the X server has them.
  QImage onScreen(QRect rect) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window_->winId()), int16_t(rect.x()),
                                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                            nullptr),
        &std::free);
    if (!reply) return {};
    QImage image(xcb_get_image_data(reply.get()), rect.width(), rect.height(), QImage::Format_ARGB32_Premultiplied);
    return image.copy();
  }

  // The opacity at which the mark over `under` gives `seen`, or none when no opacity does.
  static std::optional<double> opacityOf(const QImage& seen, const QImage& under, const QImage& mark) {
    for (int step = 0; step <= 100; ++step)
      if (samePixels(seen, markOver(under, mark, step / 100.0), 3)) return step / 100.0;
    return std::nullopt;
  }

  // Runs the event loop for `ms`, sampling the pixels of `rect` every 40 ms.
  std::vector<QImage> watch(QRect rect, int ms) {
    std::vector<QImage> seen;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      waitUntil([] { return false; }, std::chrono::milliseconds(40));
      seen.push_back(onScreen(rect));
    }
    return seen;
  }

  ScopedEnvVar loop_, software_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
  FadingMark* mark_ = nullptr;
  int frames_ = 0;
};

QImage solid(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

TEST_F(FadingMarkTest, BetweenFramesTheMarkFadesOnTheServerWithoutAFrame) {
  show("FadingMark { objectName: 'mark'; x: 40.3; y: 20.6; width: 2; height: 14.08; radius: 1; color: '#ff8040';"
       " fadeFrom: 0; fadeTo: 1; fadeMs: 400; running: true }");
  ASSERT_TRUE(waitUntil([&] { return mark_->drawsBetweenFrames(); }));
  // Placed on whole pixels: x 40, y 21; two pixels wide, fifteen high (the last row partly).
  const QRect rect(40, 21, 2, 15);
  const QImage mark = markImage(QSizeF(2, 14.08), 1, QColor("#ff8040"));
  const QImage under = solid(rect.size(), QColor("#203040"));
  const int framesBefore = frames_;
  std::set<int> opacities;
  for (const QImage& seen : watch(rect, 1200)) {
    const std::optional<double> opacity = opacityOf(seen, under, mark);
    ASSERT_TRUE(opacity) << "the mark laid over the background at some opacity";
    opacities.insert(int(std::lround(*opacity * 10)));
  }
  EXPECT_LE(frames_ - framesBefore, 1) << "the window drew no frame for the mark";
  EXPECT_GE(opacities.size(), 6u) << "the fade runs through its opacities";
  EXPECT_TRUE(opacities.count(0) || opacities.count(1)) << "faint";
  EXPECT_TRUE(opacities.count(10) || opacities.count(9)) << "full";
  // Next to it the window is as drawn.
  EXPECT_TRUE(samePixels(onScreen(QRect(37, 21, 2, 15)), solid(QSize(2, 15), QColor("#203040")), 0));

  // Stopped, it stays at its first opacity, drawn by a frame.
  mark_->setRunning(false);
  ASSERT_TRUE(waitUntil([&] { return samePixels(onScreen(rect), under, 0); }));
}

TEST_F(FadingMarkTest, WhenWhatLiesUnderItChangesItsPixelsAreLaidOverTheNewGround) {
  show("Rectangle { objectName: 'ground'; x: 36; y: 16; width: 14; height: 14; color: '#305070' }\n"
       "FadingMark { objectName: 'mark'; x: 40; y: 20; width: 6; height: 6; radius: 3; color: '#ff8040';"
       " fadeFrom: 1; fadeTo: 0.35; fadeMs: 300; running: true }");
  ASSERT_TRUE(waitUntil([&] { return mark_->drawsBetweenFrames(); }));
  const QRect rect(40, 20, 6, 6);
  const QImage mark = markImage(QSizeF(6, 6), 3, QColor("#ff8040"));
  for (const QImage& seen : watch(rect, 400))
    ASSERT_TRUE(opacityOf(seen, solid(rect.size(), QColor("#305070")), mark)) << "over the first ground";

  auto* ground = root_->findChild<QQuickItem*>(QStringLiteral("ground"));
  ASSERT_TRUE(ground);
  const int framesBefore = frames_;
  ground->setProperty("color", QColor("#a02020"));
  ASSERT_TRUE(waitUntil([&] { return frames_ > framesBefore; }));
  const QImage under = solid(rect.size(), QColor("#a02020"));
  std::set<int> opacities;
  for (const QImage& seen : watch(rect, 900)) {
    const std::optional<double> opacity = opacityOf(seen, under, mark);
    ASSERT_TRUE(opacity) << "the mark laid over the new ground, never the old one";
    opacities.insert(int(std::lround(*opacity * 10)));
  }
  EXPECT_GE(opacities.size(), 4u) << "the fade goes on";
  EXPECT_TRUE(waitUntil([&] { return mark_->drawsBetweenFrames(); })) << "and is written between frames again";
}

TEST_F(FadingMarkTest, WhereTheMarkCannotWriteItselfFramesShowTheFade) {
  struct Case {
    const char* name;
    QByteArray body;
    QRect watched;       // pixels that must never show the mark
    QColor watchedColor;  // what they show instead
  } cases[] = {
      {"something drawn over it",
       "FadingMark { objectName: 'mark'; x: 40; y: 20; width: 6; height: 6; radius: 3; color: '#ff8040';"
       " fadeFrom: 1; fadeTo: 0.35; fadeMs: 300; running: true }\n"
       "Rectangle { x: 38; y: 18; width: 10; height: 10; color: '#10a010' }",
       QRect(40, 20, 6, 6), QColor("#10a010")},
      {"half of it clipped away",
       "Item { x: 0; y: 0; width: 43; height: 80; clip: true\n"
       "  FadingMark { objectName: 'mark'; x: 40; y: 20; width: 6; height: 6; radius: 3; color: '#ff8040';"
       " fadeFrom: 1; fadeTo: 0.35; fadeMs: 300; running: true } }",
       QRect(43, 20, 3, 6), QColor("#203040")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frames_ = 0;
    show(c.body);
    for (const QImage& seen : watch(c.watched, 600))
      EXPECT_TRUE(samePixels(seen, solid(c.watched.size(), c.watchedColor), 0)) << "the covered pixels are left alone";
    if (c.watchedColor == QColor("#10a010")) {
      EXPECT_FALSE(mark_->drawsBetweenFrames());
      EXPECT_GE(frames_, 8) << "frames show the fade instead";
    }
    root_.reset();
    window_.reset();
  }
}

TEST_F(FadingMarkTest, InsideALayerTheFramesShowTheFade) {
  show("Item { width: 120; height: 80; layer.enabled: true\n"
       "  FadingMark { objectName: 'mark'; x: 40; y: 20; width: 6; height: 6; radius: 3; color: '#ff8040';"
       " fadeFrom: 1; fadeTo: 0.35; fadeMs: 300; running: true } }");
  const QRect rect(40, 20, 6, 6);
  const QImage mark = markImage(QSizeF(6, 6), 3, QColor("#ff8040"));
  const QImage under = solid(rect.size(), QColor("#203040"));
  const int framesBefore = frames_;
  std::set<int> opacities;
  for (const QImage& seen : watch(rect, 900)) {
    if (const std::optional<double> opacity = opacityOf(seen, under, mark)) opacities.insert(int(*opacity * 10));
  }
  EXPECT_FALSE(mark_->drawsBetweenFrames());
  EXPECT_GE(frames_ - framesBefore, 10);
  EXPECT_GE(opacities.size(), 4u) << "the frames show the fade";
}

}  // namespace
}  // namespace parlivo
