// The live panel (SubtitlePanel.qml) in an offscreen window: preparing the window, showing the
// panel in it, letting it settle, finding items by name and saving screenshots for review.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>
#include <memory>

#include "fake_clock.h"
#include "panel/subtitle_panel_state.h"
#include "test_support.h"

namespace parlivo::testing {

// The app's QML module importable; a transparent window with an alpha channel, as the host's.
inline void preparePanelWindow(QQmlEngine& engine, QQuickWindow& window) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QSurfaceFormat format = window.format();
  format.setAlphaBufferSize(8);
  window.setFormat(format);
  window.setColor(Qt::transparent);
}

// SubtitlePanel.qml for `panel` in `root` (a failure is reported).
inline void makeSubtitlePanel(QQmlEngine& engine, SubtitlePanelState* panel, std::unique_ptr<QQuickItem>& root) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/SubtitlePanel.qml")));
  root.reset(qobject_cast<QQuickItem*>(
      component.createWithInitialProperties({{QStringLiteral("panelState"), QVariant::fromValue(panel)}})));
  ASSERT_TRUE(root) << component.errorString().toStdString();
}

// `root` filling the window's content at `size`, the window shown.
inline void showPanelIn(QQuickWindow& window, QQuickItem* root, QSize size) {
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(size));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Lets bindings, layouts and the theme animation settle: turns of the event loop, `wait_ms`
// each, with the clock moved on.
inline void settlePanel(FakeClock& clock, int wait_ms) {
  for (int i = 0; i < 6; ++i) {
    QTest::qWait(wait_ms);
    clock.advance(Millis(300));
  }
}

// The window saved into the screenshot folder as `name`.
inline void saveWindowShot(QQuickWindow& window, const char* name) {
  const QImage image = window.grabWindow();
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(screenshotDir() + QLatin1Char('/') + QLatin1String(name)));
}

// Items by object name in the visual tree (delegates of lists have no QObject parent).
inline void collectNamed(QQuickItem* at, const QString& name, QList<QQuickItem*>& out) {
  if (at->objectName() == name) out << at;
  for (QQuickItem* child : at->childItems()) collectNamed(child, name, out);
}

}  // namespace parlivo::testing
