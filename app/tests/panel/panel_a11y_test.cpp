// The live panel on a real display, found and used over AT-SPI: the window bar's buttons, the
// channel buttons, the primary button, every menu entry and the feed's turns by role and name;
// the primary button pressed through the accessibility bus, then the pill read.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "a11y_probe.h"
#include "panel_fixture.h"
#include "test_support.h"

namespace parlivo::testing {
namespace {

class PanelAccessibilityTest : public PanelFixture {};

TEST_F(PanelAccessibilityTest, ControlsAndTurnsByRoleAndName) {
  say(SpeakerTag::Others, "大家早上好，我们开始今天的周会吧。", "spk-1");
  say(SpeakerTag::Others, "好的，新版本的设计稿已经全部完成。", "spk-2");
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(400, 720);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/SubtitlePanel.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(
      component.createWithInitialProperties({{QStringLiteral("panelState"), QVariant::fromValue(panel.get())}})));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(400, 720));
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  window.requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

  const QString button = QStringLiteral("push button");
  // Each look at the tree walks all of it over the bus: the controls are listed once and checked.
  auto listed = [](const QJsonArray& controls, const QString& role, const QString& name, bool prefix = false) {
    for (const QJsonValue& c : controls) {
      const QJsonArray pair = c.toArray();
      if (pair.at(0).toString() != role) continue;
      const QString n = pair.at(1).toString();
      if (prefix ? n.startsWith(name) : n == name) return true;
    }
    return false;
  };
  const QJsonArray controls = A11yProbe::list();
  const std::string all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  for (const char* name : {"Parlivo", "收成小球", "设置", "更多", "我", "对方", "开始"})
    EXPECT_TRUE(listed(controls, button, QString::fromUtf8(name))) << name << "\n" << all;
  EXPECT_TRUE(listed(controls, QStringLiteral("list"), QStringLiteral("字幕"))) << all;
  EXPECT_TRUE(listed(controls, QStringLiteral("list item"), QStringLiteral("说话人 A：大家早上好"), true)) << all;
  EXPECT_TRUE(listed(controls, QStringLiteral("list item"), QStringLiteral("说话人 B：好的"), true)) << all;
  EXPECT_TRUE(listed(controls, QStringLiteral("label"), QStringLiteral("状态：待机"))) << all;

  // The menu: every entry once it is open.
  ASSERT_TRUE(A11yProbe::press(button, QStringLiteral("更多")));
  ASSERT_TRUE(A11yProbe::run({QJsonObject{{"op", "waitFor"}, {"role", "menu item"}, {"name", "历史记录"}}})[0]
                  .toObject()["ok"]
                  .toBool());
  const QJsonArray menu = A11yProbe::list();
  const std::string menuText = QJsonDocument(menu).toJson(QJsonDocument::Compact).toStdString();
  for (const char* name : {"历史记录", "新建会议记录", "新建分段（从此刻开始）", "截取屏幕（可框选区域）", "添加热词",
                           "收成小球", "开启点击穿透", "使用引导", "检查更新", "诊断信息（排查用）"})
    EXPECT_TRUE(listed(menu, QStringLiteral("menu item"), QString::fromUtf8(name))) << name << "\n" << menuText;
  for (const char* name : {"会议", "窗口", "更多"})
    EXPECT_TRUE(listed(menu, QStringLiteral("label"), QString::fromUtf8(name))) << name << "\n" << menuText;
  // An entry pressed over the bus runs and closes the menu.
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("menu item"), QStringLiteral("诊断信息（排查用）")));
  ASSERT_TRUE(waitUntil([&] { return panel->showDiag(); }));

  // The primary button through the bus, then the pill: no recognition service configured.
  QString error;
  ASSERT_TRUE(A11yProbe::press(button, QStringLiteral("开始")));
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(Millis(100));
    return controller->phase() == Phase::NoConfig;
  }));
  const QJsonArray pill = A11yProbe::run({QJsonObject{{"op", "waitFor"}, {"role", "label"}, {"name", "状态：未配置"}},
                                          QJsonObject{{"op", "text"}, {"role", "label"}, {"nameContains", "状态："}}},
                                         &error);
  ASSERT_EQ(pill.size(), 2) << error.toStdString();
  EXPECT_TRUE(pill[0].toObject()["ok"].toBool());
  EXPECT_EQ(pill[1].toObject()["text"].toString(), QStringLiteral("状态：未配置"));
}

}  // namespace
}  // namespace parlivo::testing
