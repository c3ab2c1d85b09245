// The root screen and a draggable dialog on a real display, found and used over AT-SPI.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "a11y_probe.h"
#include "dialogs/draggable_dialog.h"
#include "entry/parlivo_app_state.h"
#include "fake_platform.h"
#include "test_support.h"
#include "theme/system_appearance.h"

namespace parlivo {
namespace {

using testing::A11yProbe;
using testing::waitUntil;

// Answers dark on every machine, so the state built on it does not follow the desktop's setting.
class DarkAppearance : public SystemAppearance {
 public:
  bool isLight() const override { return false; }
};

// Opens the same confirm box twice over the root screen: once closed by its button, once by the
// barrier.
TEST(DialogAccessibility, HandleBarrierAndButtonsHaveRolesAndNames) {
  testing::FakePreferences prefs;
  DarkAppearance appearance;
  ParlivoAppState state(prefs, appearance);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(400, 720);
  QQmlComponent rootComponent(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/ParlivoApp.qml")));
  // appState is set before creation completes, so bindings that read it find it from the start.
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(
      rootComponent.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&state)}})));
  ASSERT_TRUE(root) << rootComponent.errorString().toStdString();
  // A bare Item is drawn only under a window's content item; this sets the visual parent, while
  // the unique_ptr still owns the root.
  root->setParentItem(window.contentItem());
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  window.requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

  QQmlComponent box(&engine);
  box.setData(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    import Parlivo
    DialogBox {
        id: b
        title: "删除会议"
        Label { text: "删除后无法恢复。" }
        actions: [
            Button { text: "删除"; onClicked: b.dialog.done(true); Accessible.onPressAction: clicked() }
        ]
    })",
              QUrl(QStringLiteral("qrc:/test/ConfirmBox.qml")));
  ASSERT_TRUE(box.isReady()) << box.errorString().toStdString();

  // The result is not awaited yet: it comes only with the press further down, after the open
  // dialog has been listed.
  auto confirmed = showDraggableDialog(root.get(), &box);
  const QJsonArray controls = A11yProbe::list();
  const std::string all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_TRUE(controls.contains(QJsonArray{"push button", "Parlivo"})) << all;
  EXPECT_TRUE(controls.contains(QJsonArray{"push button", "删除"})) << all;
  // 关闭 is the barrier's name, not a button declared in the box above.
  EXPECT_TRUE(controls.contains(QJsonArray{"push button", "关闭"})) << all;
  EXPECT_TRUE(A11yProbe::find(QStringLiteral("label"), QStringLiteral("删除会议"))) << all;
  bool grip = false;
  // Compares only the name, at index 1 of each pair, so the handle may have whatever role the
  // platform reports.
  for (const QJsonValue& c : controls) grip |= c.toArray().at(1).toString() == QStringLiteral("拖动对话框");
  EXPECT_TRUE(grip) << all;

  // The press emits clicked, which calls done(true), and that value comes out of the awaited
  // result.
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("push button"), QStringLiteral("删除")));
  EXPECT_EQ(testing::await(std::move(confirmed)), QVariant(true));

  // The barrier's press action closes the next dialog with no result.
  auto dismissed = showDraggableDialog(root.get(), &box);
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("push button"), QStringLiteral("关闭")));
  // An invalid QVariant means no answer; done(false) would have given a valid one holding false.
  EXPECT_FALSE(testing::await(std::move(dismissed)).isValid());
}

}  // namespace
}  // namespace parlivo
