// The name prompt as a draggable dialog: its field holds the initial text, "确定" and Enter give
// the trimmed text, "取消" gives nothing.
#include "live/name_prompt.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>

#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "live/live_session_controller.h"
#include "overlay_area.h"
#include "quick_items.h"
#include "test_support.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

using testing::findItem;
using testing::makeOverlayArea;
using testing::waitUntil;

// The dialog is driven through its real QML items, found by objectName inside a shown window, so
// focus, key handling and pixels are the ones a user would get. A test calls setContext on the
// prompt before open, because a prompt without a context is cancelled at once and its field would
// never appear.
class NamePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper leaves only that helper; this wrapper makes SetUp stop
    // too.
    ASSERT_NO_FATAL_FAILURE(
        makeOverlayArea(engine, window, QSize(400, 720), "import QtQuick\nItem { objectName: \"page\" }", context));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Opens the prompt; `answer` is filled when it closes.
  void open(const QString& title, const QString& initial) {
    done = false;
    // The lambda captures nothing because its closure is a temporary that dies with this
    // statement, while the coroutine runs on. Parameters live in the coroutine frame instead. The
    // two references point to fixture members, and `finished` is set last, so once `done` is true
    // the answer is filled in.
    [](NamePrompt& p, QString t, QString i, std::optional<QString>& out, bool& finished) -> QCoro::Task<> {
      out = co_await p.promptName(t, i);
      finished = true;
    }(prompt, title, initial, answer, done);
    ASSERT_TRUE(waitUntil([&] { return item("namePromptField") != nullptr; }));
    QTest::qWait(30);
  }
  QQuickItem* item(const QString& name) { return findItem(window.contentItem(), name); }
  void press(const QString& name) {
    QQuickItem* button = item(name);
    ASSERT_TRUE(button);
    // Emits the signal by name, so no mouse position or hit test is involved.
    QMetaObject::invokeMethod(button, "clicked");
  }

  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> context;
  // Members die in reverse order, so the prompt goes before the context, the window and the engine
  // whose address it holds.
  DialogNamePrompt prompt{&engine};
  std::optional<QString> answer;
  bool done = false;
};

TEST_F(NamePromptTest, ConfirmGivesTheTrimmedTextAndCancelGivesNothing) {
  prompt.setContext(context.get());
  open(QStringLiteral("重命名会议记录"), QStringLiteral("会议 03-14 09:30"));
  QQuickItem* field = item("namePromptField");
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("会议 03-14 09:30"));
  EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("会议名称"));
  EXPECT_TRUE(field->hasActiveFocus());
  EXPECT_TRUE(findItem(window.contentItem(), "dragTitleLabel"));
  EXPECT_EQ(item("dragTitleLabel")->property("text").toString(), QStringLiteral("重命名会议记录"));
  window.grabWindow().save(testing::screenshotDir() + "/name_prompt.png");
  field->setProperty("text", QStringLiteral("  产品周会  "));
  press("namePromptOk");
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(answer, QStringLiteral("产品周会"));

  // `answer` still holds the text of the first prompt, since open() resets only `done`; the empty
  // result below must therefore come from the cancel.
  open(QStringLiteral("新建分段"), QStringLiteral("分段 2"));
  press("namePromptCancel");
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(answer, std::nullopt);

  open(QStringLiteral("新建会议记录"), QStringLiteral("会议"));
  item("namePromptField")->setProperty("text", QStringLiteral("按回车"));
  // The key goes to the window, not to the field, so it has an effect only through the dialog's
  // keyboard focus.
  QTest::keyClick(&window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(answer, QStringLiteral("按回车"));
}

TEST_F(NamePromptTest, WithoutAContextEveryPromptIsCancelled) {
  // A start value other than nothing shows that the prompt itself delivered the empty result.
  std::optional<QString> out = QStringLiteral("x");
  bool finished = false;
  [](NamePrompt& p, std::optional<QString>& o, bool& f) -> QCoro::Task<> {
    o = co_await p.promptName(QStringLiteral("新建分段"), QStringLiteral("分段 1"));
    f = true;
  }(prompt, out, finished);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(out, std::nullopt);
}

TEST_F(NamePromptTest, TheControllerAsksInTheDialogOfItsPanel) {
  testing::TempHome home;
  auto binding = std::make_shared<testing::FakeCoreBinding>();
  // The scripted id of the new session, which comes back as sessionId() at the end.
  binding->reply("api::storage::begin_session", 5);
  testing::FakeClock clock;
  testing::FakePlatform platform;
  LiveSessionDeps deps;
  deps.core = std::make_shared<CoreClient>(binding);
  deps.platform = &platform;
  deps.clock = &clock;
  // Declared after the clock and the platform, since it keeps plain pointers to both and must be
  // destroyed first.
  LiveSessionController controller(std::move(deps));
  controller.setDialogContext(context.get());
  controller.renameSession();  // no session yet: the new-session dialog
  ASSERT_TRUE(waitUntil([&] { return item("namePromptField") != nullptr; }));
  EXPECT_EQ(item("dragTitleLabel")->property("text").toString(), QStringLiteral("新建会议记录"));
  item("namePromptField")->setProperty("text", QStringLiteral("评审会"));
  press("namePromptOk");
  ASSERT_TRUE(waitUntil([&] { return controller.hasSession(); }));
  EXPECT_EQ(controller.sessionTitle(), QStringLiteral("评审会"));
  EXPECT_EQ(controller.sessionId(), 5);
}


// The relative luminance of a colour (0 black, 1 white).
double luminance(QColor c) {
  // Undoes the sRGB gamma: linear near black, a power curve above. A channel of 0.5 gives about
  // 0.214, and the weights below add up to 1, so white gives 1.
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// In both themes the buttons' texts stand out from what they are drawn on: of the pixels inside
// a button, the one that differs most from its fill (a stroke of its text) has a contrast of at
// least 3 to 1 with it.
TEST_F(NamePromptTest, ButtonTextsAreReadableInBothThemes) {
  prompt.setContext(context.get());
  open(QStringLiteral("重命名会议记录"), QStringLiteral("会议 03-14 09:30"));
  // The dialog stays open across both passes, so its items have to follow a theme change while
  // shown.
  for (const bool light : {false, true}) {
    ThemeFlag::setLight(light);
    QTest::qWait(60);
    const QImage shot = window.grabWindow();
    window.grabWindow().save(testing::screenshotDir() + (light ? "/name_prompt_light.png" : "/name_prompt_dark.png"));
    for (const char* name : {"namePromptCancel", "namePromptOk"}) {
      QQuickItem* button = item(QString::fromLatin1(name));
      ASSERT_TRUE(button);
      // Scene coordinates index the screenshot directly, which holds while one logical pixel is
      // one image pixel.
      const QRect r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toAlignedRect();
      // Taken 3 pixels in from the left edge at mid height, where the button has to be plain fill
      // without text.
      const QColor fill = shot.pixelColor(r.left() + 3, r.center().y());
      double best = 1;
      // The margin of 2 pixels keeps the button's edge out of the search, where a border or the
      // background could pass for text.
      for (int y = r.top() + 2; y < r.bottom() - 2; ++y)
        for (int x = r.left() + 2; x < r.right() - 2; ++x) {
          const double a = luminance(shot.pixelColor(x, y)), b = luminance(fill);
          // The lighter luminance goes on top, so the ratio is at least 1, the start value of
          // `best`. White on black gives 1.05 / 0.05 = 21; white on a fill of 0.2 gives 1.05 /
          // 0.25 = 4.2.
          best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
      EXPECT_GE(best, 3.0) << name << (light ? " (light)" : " (dark)");
    }
  }
  // The flag is static and outlives the test, so it is put back for the tests that follow.
  ThemeFlag::setLight(false);
  press("namePromptCancel");
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

}  // namespace
}  // namespace parlivo
