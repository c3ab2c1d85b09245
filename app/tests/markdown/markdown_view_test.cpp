// MarkdownView.qml drawing an AI answer: the blocks it makes, a table with proportional columns
// and its header in bold, code that can always be selected, and the look in both themes
// (screenshots in the build tree).
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextLayout>
#include <functional>

#include "markdown/markdown_blocks.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"

namespace parlivo {
namespace {

const char* kAnswer = R"(# 会议纪要

本次会议讨论了**第三季度预算**和 `Q3-plan` 的排期，详见 [共享文档](https://docs.example.cn/q3)。

## 结论
- 预算总额维持 *120 万*，不再追加
- 市场部的 snake_case_name 需要改名
1) 下周一前提交细化方案

> 注意：采购流程需要财务签字。

| 事项 | 负责人 | 截止 |
|:---|:---:|---:|
| 提交方案<br>并评审 | 王芳 | 周一 |
| 更新预算表 | 李雷 |

---

```python
def total(items):
    return sum(items)
```
)";

QList<QQuickItem*> itemsNamed(QQuickItem* under, const QString& name) {
  QList<QQuickItem*> found;
  if (!under) return found;
  if (under->objectName() == name && under->isVisible()) found << under;
  for (QQuickItem* child : under->childItems()) found << itemsNamed(child, name);
  return found;
}

template <typename T>
QList<T*> itemsOfType(QQuickItem* under) {
  QList<T*> found;
  if (!under) return found;
  if (auto* t = qobject_cast<T*>(under); t && under->isVisible()) found << t;
  for (QQuickItem* child : under->childItems()) found << itemsOfType<T>(child);
  return found;
}

class MarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window.resize(420, 760);
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import Parlivo
      Rectangle {
          color: Tokens.surface
          property alias view: md
          MarkdownView {
              id: md
              x: 14; y: 14
              width: parent.width - 28
              fontSize: 13
              lineHeight: 1.6
              selectable: true
          }
      })",
                      QUrl(QStringLiteral("qrc:/test/MarkdownHost.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(420, 760));
    view = root->property("view").value<QQuickItem*>();
    ASSERT_TRUE(view);
    view->setProperty("text", QString::fromUtf8(kAnswer));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
  }
  void TearDown() override { ThemeFlag::setLight(false); }

  void save(const QString& name) {
    QTest::qWait(50);
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(testing::screenshotDir());
    ASSERT_TRUE(image.save(testing::screenshotDir() + u'/' + name));
  }

  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QQuickItem* view = nullptr;
};

TEST_F(MarkdownViewTest, DrawsTheBlocksOfAnAnswer) {
  const QVariantList blocks = view->property("blocks").toList();
  QStringList kinds;
  for (const QVariant& b : blocks) kinds << b.toMap().value("kind").toString();
  EXPECT_EQ(kinds, (QStringList{"h1", "para", "h2", "bullet", "bullet", "numbered", "quote", "table", "hr", "code"}));

  // The table: the separator row dropped, every row given three cells, widths by weight.
  const QList<QQuickItem*> cells = itemsNamed(view, QStringLiteral("markdownCell"));
  ASSERT_EQ(cells.size(), 3 * 3);
  const QList<double> weights = MarkdownView::_columnWeights(
      {{"事项", "负责人", "截止"}, {"提交方案<br>并评审", "王芳", "周一"}, {"更新预算表", "李雷"}});
  EXPECT_NEAR(cells[0]->width() / cells[1]->width(), weights[0] / weights[1], 0.05);
  EXPECT_EQ(cells[0]->height(), cells[1]->height()) << "a row's cells share its height";
  EXPECT_GT(cells[3]->height(), cells[6]->height()) << "the br cell takes two lines";

  // Code is selectable with the mouse, and keeps its blanks.
  const QList<QQuickItem*> code = itemsNamed(view, QStringLiteral("markdownCode"));
  ASSERT_EQ(code.size(), 1);
  const QList<QQuickItem*> edits = code[0]->childItems();
  ASSERT_FALSE(edits.isEmpty());
  EXPECT_TRUE(edits[0]->property("selectByMouse").toBool());
  auto* doc = edits[0]->property("textDocument").value<QQuickTextDocument*>();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->textDocument()->toPlainText().contains(QStringLiteral("    return sum(items)")));

  // The blocks are stacked one under the other, and the view is as tall as all of them.
  const QRectF last = code[0]->mapRectToItem(view, code[0]->boundingRect());
  EXPECT_GT(last.top(), 300);
  EXPECT_NEAR(view->height(), last.bottom(), 1.0);
  save(QStringLiteral("markdown-answer-dark.png"));
  ThemeFlag::setLight(true);
  QTest::qWait(30);
  save(QStringLiteral("markdown-answer-light.png"));
}

TEST_F(MarkdownViewTest, InlineSpansInTheThemeColours) {
  ThemeFlag::setLight(true);
  const QVariantList blocks = MarkdownBlocks().blocks(QStringLiteral("见 [文档](http://a) 和 `x<y`"), 13);
  ASSERT_EQ(blocks.size(), 1);
  const QString html = blocks[0].toMap().value("html").toString();
  EXPECT_TRUE(html.contains(QStringLiteral("color:rgba(14,159,126,100.0%)"))) << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("font-size:9pt"))) << "one below the base size";
  EXPECT_TRUE(html.contains(QStringLiteral("x&lt;y"))) << "text is escaped";
  EXPECT_FALSE(html.contains(QStringLiteral("http://a"))) << "the address is dropped";
}


// The distance from a document's first line of text to its second, or -1 with fewer lines.
double linePitch(QTextDocument* doc) {
  doc->size();  // laid out
  QList<double> tops;
  for (QTextBlock b = doc->firstBlock(); b.isValid() && tops.size() < 2; b = b.next()) {
    const double at = doc->documentLayout()->blockBoundingRect(b).top();
    for (int i = 0; i < b.layout()->lineCount() && tops.size() < 2; ++i) tops << at + b.layout()->lineAt(i).y();
  }
  return tops.size() < 2 ? -1 : tops[1] - tops[0];
}

// Lines step down by their style's line height times its text size (as in CSS), not by that
// factor of the CJK font's own, much taller line spacing: a paragraph that wraps (13 px, 1.6)
// and the lines of a code box (12 px, 1.45).
TEST_F(MarkdownViewTest, LinesStepByTheLineHeightTimesTheSize) {
  struct Case {
    const char* what;
    const char* text;
    const char* name;  // the block holding the text edit, or none for the paragraph's own
    double pitch;
  };
  const Case cases[] = {
      {"paragraph",
       "会议决定第三季度预算总额维持一百二十万不再追加，市场部下周一前提交细化方案并由财务复核，"
       "测试环境周五上线，客户反馈总体满意，招聘计划需要再议。",
       nullptr, 13 * 1.6},
      {"code", "```\n缺口 = 200000\n合计 = 缺口 * 2\n```", "markdownCode", 12 * 1.45},
  };
  for (const Case& c : cases) {
    view->setProperty("text", QString::fromUtf8(c.text));
    QTest::qWait(50);
    QQuickItem* under = c.name ? itemsNamed(view, QString::fromLatin1(c.name)).value(0) : view;
    ASSERT_TRUE(under) << c.what;
    QList<QQuickItem*> edits;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
      if (at->inherits("QQuickTextEdit") && at->isVisible()) edits << at;
      for (QQuickItem* child : at->childItems()) collect(child);
    };
    collect(under);
    ASSERT_EQ(edits.size(), 1) << c.what;
    QTextDocument* doc = edits[0]->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    EXPECT_NEAR(linePitch(doc), c.pitch, 1.0) << c.what;
  }
}

}  // namespace
}  // namespace parlivo
