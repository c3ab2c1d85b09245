// The accessibility harness itself: a window on the private desktop, found and used over
// AT-SPI by role and name.
#include "a11y_probe.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "test_support.h"

using namespace parlivo::testing;

// Builds a small window from inline QML, then reaches its controls only through the probe, reading
// the window's own properties back to prove that each action arrived.
TEST(A11yProbe, FindsPressesAndTypesByRoleAndName) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import QtQuick.Controls
    Window {
        width: 300; height: 200; visible: true
        property int presses: 0
        property alias typed: field.text
        Column {
            Button { text: "开始"; Accessible.onPressAction: clicked(); onClicked: presses++ }
            TextField { id: field; Accessible.name: "搜索"; width: 200 }
        }
    })",
                    QUrl("inline.qml"));
  // create() gives null when the QML fails, hence the error text; declared last, the window is
  // destroyed before its component and engine.
  std::unique_ptr<QObject> window(component.create());
  ASSERT_TRUE(window) << component.errorString().toStdString();
  auto* w = static_cast<QQuickWindow*>(window.get());
  ASSERT_TRUE(waitUntil([&] { return w->isExposed(); }));
  w->requestActivate();  // no window manager: the window takes the input focus itself
  ASSERT_TRUE(waitUntil([&] { return w->isActive(); }));

  // Entries are [role, name] pairs compared whole, so both must match.
  const QJsonArray controls = A11yProbe::list();
  EXPECT_TRUE(controls.contains(QJsonArray{"push button", "开始"})) << QJsonDocument(controls).toJson().toStdString();
  ASSERT_TRUE(A11yProbe::find("push button", "开始"));
  // run() takes a list of operations and answers with a list; this one names a button the window
  // lacks, so its "ok" must be false.
  EXPECT_FALSE(A11yProbe::run({QJsonObject{{"op", "find"}, {"role", "push button"}, {"name", "停止"}}})[0]
                   .toObject()["ok"]
                   .toBool());
  // The press runs Accessible.onPressAction, which emits clicked and takes presses from 0 to 1.
  EXPECT_TRUE(A11yProbe::press("push button", "开始"));
  EXPECT_TRUE(waitUntil([&] { return window->property("presses").toInt() == 1; }));
  EXPECT_TRUE(A11yProbe::setText("text", "搜索", "会议"));
  EXPECT_TRUE(waitUntil([&] { return window->property("typed").toString() == "会议"; }))
      << window->property("typed").toString().toStdString();
  // The field still holds 会议, so text that was appended would read 会议纪要 and never match.
  EXPECT_TRUE(A11yProbe::setText("text", "搜索", "纪要"));
  EXPECT_TRUE(waitUntil([&] { return window->property("typed").toString() == "纪要"; }))
      << "the new text replaces the old: " << window->property("typed").toString().toStdString();
}
