// The AI bar on a real display over AT-SPI: the field, the tool buttons and the command menu's
// rows by role and name; a row pressed over accessibility runs its command.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "../transcript/transcript_fixture.h"
#include "a11y_probe.h"
#include "ai_bar/ai_bar_state.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

class AiBarAccessibility : public TranscriptTest {};

TEST_F(AiBarAccessibility, FieldToolsAndCommandRows) {
  // The panel and the bar are built before the engine, so they are destroyed after the page that
  // shows them.
  AiBarPanel p;
  p.transcript = &tc;
  p.prefs = &prefs;
  p.clock = &clock;
  p.llmConfig = [] { return LlmConfig{}; };
  AiBarState bar(p);

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQuickWindow window;
  window.setTitle(QStringLiteral("Parlivo"));
  window.resize(400, 420);
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import Parlivo
    Item {
        property alias bar: strip.bar
        AiBar { id: strip; anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
    })",
                    QUrl(QStringLiteral("qrc:/test/AiBarPage.qml")));
  // The bar goes in as an initial property through the page's alias, so the strip has its state as
  // soon as it is created. Creation returns null on a QML error, and the assertion then prints the
  // component's error text.
  std::unique_ptr<QQuickItem> page(
      qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"bar", QVariant::fromValue(&bar)}})));
  ASSERT_TRUE(page) << component.errorString().toStdString();
  // Without a parent item in the window the page would exist but not be drawn.
  page->setParentItem(window.contentItem());
  page->setSize(QSizeF(400, 420));
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  window.requestActivate();
  ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

  const QString field = QStringLiteral("输入问题，或 / 查看命令");
  ASSERT_TRUE(A11yProbe::find(QStringLiteral("text"), field));
  QJsonArray controls = A11yProbe::list();
  // The whole list as text, printed when a check fails, to show which controls were really
  // exposed.
  std::string all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  for (const char* chip : {"热词", "截图", "截图册", "总结", "笔记", "新建分段", "提问"})
    EXPECT_TRUE(controls.contains(QJsonArray{"push button", chip})) << chip << all;

  // The slash is set through accessibility, not typed, so this also proves that an edit made there
  // reaches the bar's state and opens the menu.
  ASSERT_TRUE(A11yProbe::setText(QStringLiteral("text"), field, QStringLiteral("/")));
  ASSERT_TRUE(waitUntil([&] { return bar.suggestionsShown(); }));
  ASSERT_TRUE(A11yProbe::find(QStringLiteral("list item"), QStringLiteral("/纪要 生成会议纪要（可加范围）")));
  controls = A11yProbe::list(QStringLiteral("list item"));
  all = QJsonDocument(controls).toJson(QJsonDocument::Compact).toStdString();
  // A lone slash filters nothing out, so the seven rows are the full command table.
  EXPECT_EQ(controls.size(), 7) << all;
  EXPECT_TRUE(controls.contains(QJsonArray{"list item", "/笔记 补充一条笔记（不改动 AI 上下文）"})) << all;
  EXPECT_TRUE(A11yProbe::find(QStringLiteral("list"), QStringLiteral("命令")));

  // Pressing the "/提问" row leaves the command in the field for the question.
  ASSERT_TRUE(A11yProbe::press(QStringLiteral("list item"), QStringLiteral("/提问 结合会议内容提问")));
  // The trailing space is part of the check: it separates the command from the question that
  // follows.
  ASSERT_TRUE(waitUntil([&] { return bar.input() == QStringLiteral("/提问 "); }));
}

}  // namespace
