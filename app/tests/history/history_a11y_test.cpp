// The history panel on a real display over AT-SPI: a search typed into its field, a session
// opened from the hits, its lines read, and the copy, export and push buttons found. (The panel
// is opened directly here; opening it from the live panel's menu belongs to the live panel.)
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "a11y_probe.h"
#include "history_fixture.h"

namespace parlivo::testing {
namespace {

class HistoryAccessibility : public StoreFixture {};

TEST_F(HistoryAccessibility, SearchOpenReadAndFindTheActions) {
  seed("周会 10/12", weeklyMeeting());
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.resize(420, 760);
  QQmlComponent areaComponent(&engine);
  areaComponent.setData("import QtQuick\nItem {}", QUrl());
  std::unique_ptr<QQuickItem> area(qobject_cast<QQuickItem*>(areaComponent.create()));
  ASSERT_TRUE(area);
  area->setParentItem(window.contentItem());
  area->setSize(QSizeF(420, 760));
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  window.requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

  FakePlatform platform;
  HistoryServices services;
  services.core = core_;
  services.platform = &platform;  // the system clock: the search waits its real 300 ms
  QQuickItem* panel = openHistoryPanel(area.get(), services);
  ASSERT_TRUE(panel);
  HistoryPanelState* state = historyPanelState(panel);
  ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));

  ASSERT_TRUE(A11yProbe::find("label", "历史记录"));
  ASSERT_TRUE(A11yProbe::find("list item", "周会 10/12"));
  ASSERT_TRUE(A11yProbe::setText("text", "搜索历史（全文）", "二十万"));
  QString error;
  const QJsonArray found = A11yProbe::run(
      {QJsonObject{{"op", "waitFor"}, {"role", "list item"}, {"nameContains", "预算还差二十万"}, {"timeout_ms", 8000}},
       QJsonObject{{"op", "press"}, {"role", "list item"}, {"nameContains", "预算还差二十万"}}},
      &error);
  ASSERT_EQ(found.size(), 2) << error.toStdString();
  EXPECT_TRUE(found[0].toObject()["ok"].toBool()) << QJsonDocument(A11yProbe::list()).toJson().toStdString();
  EXPECT_TRUE(found[1].toObject()["ok"].toBool());
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));

  // The lines read as list items: time, speaker, text and translation.
  const QJsonArray items = A11yProbe::list("list item");
  QStringList names;
  for (const QJsonValue& v : items) names << v.toArray().at(1).toString();
  const std::string all = names.join(" | ").toStdString();
  EXPECT_TRUE(names.contains("00:01 我 大家好，我们开始吧。")) << all;
  EXPECT_TRUE(names.contains("00:10 发言人 2 预算还差二十万。 We are 200k short.")) << all;
  EXPECT_TRUE(names.contains("00:12 截图 第三季度预算表")) << all;

  // The time range reads its two times and holds one slider per end, each reading its time; the
  // start moves forward through its increase action.
  const QJsonObject range = A11yProbe::describe("slider", "时间范围");
  EXPECT_EQ(range["description"].toString(), "00:00 – 01:10") << QJsonDocument(range).toJson().toStdString();
  const QJsonObject start = A11yProbe::describe("slider", "开始时间");
  const QJsonObject end = A11yProbe::describe("slider", "结束时间");
  EXPECT_EQ(start["value"].toDouble(-1), 0.0) << QJsonDocument(start).toJson().toStdString();
  EXPECT_EQ(start["description"].toString(), "00:00");
  EXPECT_EQ(end["value"].toDouble(-1), 70000.0) << QJsonDocument(end).toJson().toStdString();
  EXPECT_EQ(end["description"].toString(), "01:10");
  EXPECT_TRUE(A11yProbe::run(
                  {QJsonObject{{"op", "press"}, {"role", "slider"}, {"name", "开始时间"}, {"action", "increase"}}})[0]
                  .toObject()["ok"]
                  .toBool());
  ASSERT_TRUE(waitUntil([&] { return state->rangeSet(); }));
  EXPECT_EQ(state->rangeStartText(), "00:04") << "a twentieth of the session";
  EXPECT_EQ(A11yProbe::describe("slider", "开始时间")["value"].toDouble(-1), 3500.0);
  state->resetRange();

  for (const char* button : {"复制", "导出 .md", "推送", "AI 总结", "截图（2）", "返回", "关闭"})
    EXPECT_TRUE(A11yProbe::find("push button", button)) << button;
  EXPECT_TRUE(A11yProbe::find("radio button", "全部"));
  auto checked = [](const char* chip) {
    return A11yProbe::describe("radio button", chip)["states"].toArray().contains("checked");
  };
  EXPECT_TRUE(checked("全部"));
  EXPECT_TRUE(A11yProbe::press("radio button", "对方"));
  EXPECT_TRUE(waitUntil([&] { return state->filter() == 2; }));
  EXPECT_TRUE(checked("对方")) << "the chosen speaker filter reads as checked";
  EXPECT_FALSE(checked("全部"));
  delete panel;
}

}  // namespace
}  // namespace parlivo::testing
