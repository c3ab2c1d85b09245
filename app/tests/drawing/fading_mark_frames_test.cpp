// A fading mark where it cannot write its pixels itself (offscreen, Qt's software renderer): the
// window's frames show it fading, in its place and nowhere else.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <set>

#include "drawing/fading_mark.h"

namespace parlivo {
namespace {

// Grabs 16 frames, at least 40 ms apart, over a fade of 300 ms each way, so the shots fall on many
// phases of it.
TEST(FadingMarkFrames, WithoutWritingItsPixelsTheFramesShowItFadingInItsPlace) {
  QQmlEngine engine;
  QQuickWindow window;
  window.resize(120, 80);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Parlivo\n"
                    "Rectangle { width: 120; height: 80; color: '#203040'\n"
                    "  Item { x: 30; y: 10; width: 50; height: 50\n"
                    "    FadingMark { objectName: 'mark'; x: 10.3; y: 10.6; width: 2; height: 14; radius: 1;"
                    " color: '#ff8040'; fadeFrom: 0; fadeTo: 1; fadeMs: 300; running: true } } }",
                    QUrl());
  // setParentItem sets only the visual parent, so this pointer keeps the ownership. Declared after
  // the window and the engine, the item is destroyed before both.
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->setParentItem(window.contentItem());
  window.show();
  auto* mark = root->findChild<FadingMark*>(QStringLiteral("mark"));
  ASSERT_TRUE(mark);

  // The offsets add up to 40.3, 20.6 in the window. The mark is expected on whole pixels, rounded
  // to 40, 21: columns 40 and 41, rows 21 to 34.
  const QRect place(40, 21, 2, 14);
  std::set<int> reds;
  for (int i = 0; i < 16; ++i) {
    QTest::qWait(40);
    const QImage shot = window.grabWindow();
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        if (!place.contains(x, y)) {
          // Fatal, so the first stray pixel ends the test instead of reporting thousands.
          ASSERT_EQ(shot.pixel(x, y), QColor("#203040").rgb()) << x << "," << y;
        }
      }
    }
    // Sixteen neighbouring reds count as one: the background's 32 gives 2, the full mark's 255
    // gives 15.
    reds.insert(qRed(shot.pixel(40, 28)) / 16);
  }
  EXPECT_FALSE(mark->drawsBetweenFrames());
  EXPECT_GE(reds.size(), 5u) << "the frames show it fading";
}

}  // namespace
}  // namespace parlivo
