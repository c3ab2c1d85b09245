// The feed's viewport over a real QML ListView with the feed's cache-buffer binding and scroll
// bar (offscreen): a change of the list's size is told before the moves of the content that it
// causes (the binding on the height runs first, and the scroll bar puts the offset back onto
// its own position), so that the feed can tell the layout's moves from the user's.
#include "feed/list_viewport.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <memory>

namespace parlivo::testing {
namespace {

class ListViewportTest : public ::testing::Test {
 public:
  void SetUp() override {
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        ListView {
            width: 300; height: 400
            model: 49
            spacing: 8
            cacheBuffer: Math.round(height * 2.5)
            bottomMargin: 10
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle { width: ListView.view.width; height: 37.3 }
            ScrollBar.vertical: ScrollBar {}
        })",
                      QUrl());
    list.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(list) << component.errorString().toStdString();
    list->setParentItem(window.contentItem());
    window.resize(300, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ListViewport::Listener listener;
    listener.resized = [this] { events << QStringLiteral("resized %1").arg(list->height()); };
    listener.positionChanged = [this] { events << QStringLiteral("position at %1").arg(viewport->viewportHeight()); };
    viewport = std::make_unique<ListViewport>(list.get(), std::move(listener));
    viewport->jumpTo(viewport->maxExtent());
    QTest::qWait(20);
    ASSERT_NEAR(viewport->maxExtent() - viewport->offset(), 0, 1);
    // The end lies between two pixels, as the ends of tiles of text do.
    ASSERT_NE(viewport->offset(), std::round(viewport->offset()));
    events.clear();
  }

  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> list;
  std::unique_ptr<ListViewport> viewport;
  QStringList events;
};

TEST_F(ListViewportTest, AResizeIsToldOnceAndBeforeTheMovesItCauses) {
  // Lower: the view rounds its offset to a pixel as it resizes; told once, and first.
  list->setHeight(250);
  QTest::qWait(20);
  ASSERT_GE(events.size(), 2) << events.join(u", ").toStdString();
  EXPECT_EQ(events.first(), QStringLiteral("resized 250"));
  EXPECT_EQ(events.count(QStringLiteral("resized 250")), 1) << events.join(u", ").toStdString();
  for (const QString& e : events.mid(1)) EXPECT_EQ(e, QStringLiteral("position at 250"));

  // Taller at its end: the view pulls its content back within the new extent.
  events.clear();
  list->setHeight(600);
  QTest::qWait(20);
  ASSERT_GE(events.size(), 2) << events.join(u", ").toStdString();
  EXPECT_EQ(events.first(), QStringLiteral("resized 600"));
  EXPECT_EQ(events.count(QStringLiteral("resized 600")), 1) << events.join(u", ").toStdString();
  for (const QString& e : events.mid(1)) EXPECT_EQ(e, QStringLiteral("position at 600"));

  // A width change is a resize too; a move of the list without a change of size is none.
  events.clear();
  list->setWidth(200);
  list->setY(40);
  QTest::qWait(20);
  EXPECT_EQ(events.count(QStringLiteral("resized 600")), 1) << events.join(u", ").toStdString();
}

}  // namespace
}  // namespace parlivo::testing
