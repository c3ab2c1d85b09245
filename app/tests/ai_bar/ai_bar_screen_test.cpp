// The AI bar on screen: typing "/" opens the command menu, keys move and accept, the tool
// buttons run their actions; the note and hot-word dialogs close with their text.
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "../transcript/transcript_fixture.h"
#include "ai_bar/ai_bar_state.h"
#include "ai_bar/panel_dialogs.h"
#include "quick_items.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// Types text into the window's focused item, a character at a time.
void typeText(QQuickWindow* window, const QString& text) {
  // The key code is 0, so the receiver has just the event's text to go by; that lets Chinese
  // characters through without an input method. sendEvent delivers at once, so both events have
  // been handled when the loop moves on.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
  }
}

// Puts a bar at the bottom of a real window and drives it with key and mouse events. The callbacks
// write to toasts and actions, which the tests compare afterwards.
class AiBarScreenTest : public TranscriptTest {
 protected:
  void SetUp() override {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window.resize(400, 420);
    window.setColor(QColor("#1d2327"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import Parlivo
      Item {
          id: page
          property alias bar: strip.bar
          anchors.fill: parent
          AiBar {
              id: strip
              anchors.left: parent.left
              anchors.right: parent.right
              anchors.bottom: parent.bottom
              anchors.margins: 10
          }
      })",
                      QUrl(QStringLiteral("qrc:/test/AiBarPage.qml")));
    page.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"bar", QVariant::fromValue(&bar)}})));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // The window's content item becomes the visual parent, while the unique_ptr keeps ownership of
    // the page.
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(400, 420));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.requestActivate();
  }
  // Runs the event loop for a short while, so that bindings and items created or removed by the
  // last input are up to date before a check.
  void settle(int ms = 40) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
  }
  QQuickItem* item(const QString& name) { return findItem(window.contentItem(), name); }
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves just this helper, and the
  // calling test goes on.
  void typeIntoField(const QString& text) {
    QQuickItem* field = item("aiInput");
    ASSERT_TRUE(field);
    // Key events sent to the window go to its focused item, so the field must have the focus
    // before the typing starts.
    field->forceActiveFocus();
    typeText(&window, text);
    settle();
  }
  // A missing list counts as 0 rows, so a closed menu and an empty one give the same result here.
  int rowCount() {
    QQuickItem* list = item("aiSuggestionList");
    return list ? list->property("count").toInt() : 0;
  }

  // The model configuration is a default one with no server set, so these tests wait for the
  // pending answer to end but do not look at what it says.
  AiBarPanel panel() {
    AiBarPanel p;
    p.transcript = &tc;
    p.prefs = &prefs;
    p.clock = &clock;
    p.llmConfig = [] { return LlmConfig{}; };
    p.toast = [this](const QString& m, bool) { toasts << m; };
    p.quickAddHotword = [this] { actions << "hotword"; };
    p.newSegment = [this] { actions << "segment"; };
    return p;
  }

  QStringList toasts, actions;
  AiBarState bar{panel()};
  QQmlEngine engine;
  QQuickWindow window;
  // Declared last and so destroyed first, while the window, the engine and the bar it shows still
  // exist.
  std::unique_ptr<QQuickItem> page;
};

TEST_F(AiBarScreenTest, SlashOpensTheCommandMenu) {
  EXPECT_EQ(item("aiSuggestions"), nullptr);
  typeIntoField("/");
  ASSERT_TRUE(item("aiSuggestions"));
  EXPECT_EQ(rowCount(), 7);
  EXPECT_EQ(bar.input(), "/");
  QTest::keyClick(&window, Qt::Key_Down);
  QTest::keyClick(&window, Qt::Key_Down);
  settle();
  // The menu opens on row 0, so two Down presses give 2.
  EXPECT_EQ(bar.shownIndex(), 2);
  window.grabWindow().save(QDir(screenshotDir()).filePath("ai_bar_slash_menu.png"));

  // Esc hides it; the next character brings it back, filtered.
  QTest::keyClick(&window, Qt::Key_Escape);
  settle();
  EXPECT_EQ(item("aiSuggestions"), nullptr);
  typeText(&window, "待");
  settle();
  // The field now holds "/待", which is the start of one command.
  EXPECT_EQ(rowCount(), 1);
  // Tab takes the row: the to-do template is asked at once and the field empties.
  QTest::keyClick(&window, Qt::Key_Tab);
  settle();
  EXPECT_EQ(bar.input(), "");
  EXPECT_EQ(item("aiSuggestions"), nullptr);
  ASSERT_FALSE(tc.entries().empty());
  // Nothing may be pending before the next command is typed, or its answer could arrive in the
  // middle of the later checks.
  ASSERT_TRUE(waitUntil([&] { return bar.busy() == 0; }));

  // Accepting "/提问" leaves the command and a space, and the caret after it.
  typeIntoField("/提");
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  EXPECT_EQ(bar.input(), "/提问 ");
  // The caret counts characters: the slash, two Chinese characters and the space make 4.
  EXPECT_EQ(item("aiInput")->property("cursorPosition").toInt(), 4);
  // One more character shows that the field kept the focus and that typing goes on after the
  // space.
  typeText(&window, "x");
  settle();
  EXPECT_EQ(bar.input(), "/提问 x");
}

TEST_F(AiBarScreenTest, EnterWithoutTheMenuBreaksTheLine) {
  typeIntoField("第一行");
  // The text has no leading slash, so no menu is open to take Return and the field inserts a line
  // break.
  QTest::keyClick(&window, Qt::Key_Return);
  typeText(&window, "第二行");
  settle();
  EXPECT_EQ(bar.input(), "第一行\n第二行");
  EXPECT_TRUE(tc.entries().empty());
  window.grabWindow().save(QDir(screenshotDir()).filePath("ai_bar_two_lines.png"));
  // Ctrl+Enter sends.
  QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
  settle();
  EXPECT_EQ(bar.input(), "");
  // The question comes first and its answer's entry second; the line break survives in the
  // question.
  ASSERT_EQ(tc.entries().size(), 2);
  EXPECT_EQ(tc.entries()[0]->text, "第一行\n第二行");
  ASSERT_TRUE(waitUntil([&] { return bar.busy() == 0; }));
}

TEST_F(AiBarScreenTest, ToolButtons) {
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("aiTool_hotword")));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("aiTool_segment")));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("aiTool_gallery")));
  settle();
  EXPECT_EQ(actions, (QStringList{"hotword", "segment"}));
  // With no screenshots in the transcript, the gallery button gives a hint instead of opening
  // anything. This fixture's toast callback drops the success flag, so the bare message is
  // compared.
  EXPECT_EQ(toasts, QStringList{"这次会议还没有截图：点「截图」或按快捷键试试"});
}

TEST_F(AiBarScreenTest, NoteAndHotwordDialogs) {
  // The task is already running when it is returned: the dialog opens now, and its result is
  // collected further down, once the test has typed and confirmed.
  auto note = showNoteDialog(page.get());
  ASSERT_TRUE(waitUntil([&] { return item("noteField") != nullptr; }));
  // A longer wait than usual, because the typed text goes to whichever item has the focus and the
  // new dialog's field must have it by then.
  settle(100);
  typeText(&window, "  会后补充 ");
  window.grabWindow().save(QDir(screenshotDir()).filePath("note_dialog.png"));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(item("noteConfirm")));
  // The spaces around the typed note are gone from the result, and a task that has already
  // finished can still be awaited.
  EXPECT_EQ(await(std::move(note)), std::optional<QString>("会后补充"));

  auto word = showHotwordDialog(page.get());
  ASSERT_TRUE(waitUntil([&] { return item("hotwordField") != nullptr; }));
  settle(100);
  typeText(&window, "Parlivo");
  window.grabWindow().save(QDir(screenshotDir()).filePath("hotword_dialog.png"));
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(await(std::move(word)), std::optional<QString>("Parlivo"));

  auto cancelled = showHotwordDialog(page.get());
  ASSERT_TRUE(waitUntil([&] { return item("hotwordDialog") != nullptr; }));
  settle(100);
  QTest::keyClick(&window, Qt::Key_Escape);
  // Cancelling gives no value at all, which callers can tell from an empty text.
  EXPECT_EQ(await(std::move(cancelled)), std::nullopt);
}

}  // namespace
