// The settings panel offscreen: every group shown over a temporary configuration, the
// screenshots in both themes, closing through the backdrop and the close button (and taps on
// the card doing nothing), the provider's language list and the voiceprint section inside.
#include "settings/settings_panel.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "overlay_area.h"
#include "settings_fixture.h"
#include "theme/theme_flag.h"

namespace parlivo::testing {
namespace {

// Drives the real QML panel in an exposed window and checks it through item properties, mouse
// clicks and the files it leaves behind. SetUp seeds the configuration, preferences, usage,
// voiceprints, hot words and bridge before anything opens, because the panel reads them while
// opening; each test then calls open() and finds items by object name. The panel is a raw pointer
// that TearDown deletes while the window, the engine and the fixture's services still exist. The
// theme flag outlives a test, so TearDown also puts it back to dark.
class SettingsPanelTest : public SettingsFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeOverlayArea(engine_, window_, QSize(420, 900), "import QtQuick\nItem {}", area_));
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    writeFile(configPath(), R"({"provider":"tingwu","tingwu":{"sourceLanguage":"en","translationTargets":["ja"],
                              "outputLevel":2,"diarizationEnabled":true}})");
    platform_.prefs.values.insert("ov-ai-prompt", "只输出 3 条结论");
    // One meeting of 4000 seconds and 12345 input tokens, stamped with the fake clock's present
    // time. The panel rounds these down: 4000 s is 66 full minutes, shown as 1 hour 6 minutes, and
    // 12345 tokens appear as 1.2 万.
    platform_.prefs.values.insert("usage.9",
                                  QStringLiteral(R"({"s":4000,"in":12345,"out":800,"t":%1})").arg(clock_.nowEpochMs()));
    // Takes the place of the empty list the base constructor registered; open() below waits for
    // exactly this one entry.
    fake_->reply(QStringLiteral("api::diarize::list_voiceprints"),
                 json::array({{{"id", 1}, {"name", "王老师"}, {"dim", 80}, {"groups", "数学"}}}));
    await(hotwords_.add("Parlivo"));
    bridge_.set(17321, 1, "ws://127.0.0.1:17321#ABC234");
  }
  void TearDown() override {
    delete panel_;
    ThemeFlag::setLight(false);
  }

  // Hides the base class's open(), which builds a bare state without QML. Waiting for loading()
  // alone is not enough, since the voiceprint list is checked separately, so a test that changes
  // the reply to another number of entries would time out here.
  SettingsPanelState* open() {
    panel_ = openSettingsPanel(area_.get(), services());
    EXPECT_TRUE(panel_);
    if (!panel_) return nullptr;
    SettingsPanelState* state = settingsPanelState(panel_);
    EXPECT_TRUE(waitUntil([&] { return !state->loading() && state->voiceprints()->list().size() == 1; }));
    return state;
  }
  // Depth-first search that returns the first visible match, or null. A hidden item with the right
  // name does not end the search, so a null result means either absent or not shown. Without
  // `under` the whole window is searched.
  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  // The body scrolled to show `name`, then the window saved.
  void screenshotAt(const QString& name, const QString& file) {
    QQuickItem* body = item("settingsBody");
    QQuickItem* target = item(name);
    ASSERT_TRUE(body && target);
    auto* flickable = body->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(flickable);
    // The body's contentItem is the flickable, and the flickable's own contentItem is the surface
    // that moves. Mapping onto that surface gives a position that does not depend on the current
    // scroll offset, so screenshots can be taken in any order.
    const QPointF at = target->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    // Leaves 8 pixels above the target but never scrolls past the top: a target at y = 5 gives 0,
    // not -3.
    flickable->setProperty("contentY", std::max(0.0, at.y() - 8));
    // Runs the event loop so that the new scroll position, and a theme change made just before,
    // can reach the scene before it is grabbed.
    QTest::qWait(60);
    window_.grabWindow().save(screenshotDir() + "/" + file);
  }
  void tap(QQuickItem* target, QPointF at) {
    const QPointF p = target->mapToScene(at);
    QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, p.toPoint());
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  // Declared after the engine and the window so that it is destroyed before them.
  std::unique_ptr<QQuickItem> area_;
  QQuickItem* panel_ = nullptr;
};

TEST_F(SettingsPanelTest, ShowsEveryGroupInBothThemes) {
  SettingsPanelState* state = open();
  ASSERT_TRUE(state);
  for (const char* name : {"settingsRecognition", "settingsContent", "settingsBridge", "settingsUsage",
                           "settingsAppearance", "voiceprintSection", "settingsHotwords", "settingsDone"})
    EXPECT_TRUE(item(name)) << name;
  EXPECT_EQ(item("sourceLanguageCombo")->property("displayText"), "English");
  EXPECT_EQ(item("translationTargetCombo")->property("displayText"), "日本語");
  EXPECT_EQ(item("promptField")->property("text"), "只输出 3 条结论");
  EXPECT_EQ(item("bridgeStatus")->property("text"), "已连接");
  EXPECT_EQ(item("usageMeetings")->property("text"), "会议 1 场 · 音频 1 小时 6 分");
  EXPECT_EQ(item("usageTokens")->property("text"), "输入 1.2 万 Token · 输出 800 Token");
  EXPECT_TRUE(item("hotwordRow"));
  EXPECT_TRUE(item("voiceprintRow"));
  EXPECT_EQ(item("settingsFooter")->property("text"), "修改会在关闭时自动保存并生效");

  window_.grabWindow().save(screenshotDir() + "/settings-dark.png");
  screenshotAt("settingsUsage", "settings-dark-2.png");
  screenshotAt("voiceprintSection", "settings-dark-3.png");
  ThemeFlag::setLight(true);
  screenshotAt("settingsRecognition", "settings-light.png");
  screenshotAt("settingsUsage", "settings-light-2.png");
  screenshotAt("voiceprintSection", "settings-light-3.png");
}

// Every script of the language lists has a font, so no label is drawn as boxes.
TEST(SettingsFonts, EveryScriptOfTheLanguageListsHasAFont) {
  const QFontDatabase::WritingSystem scripts[] = {
      QFontDatabase::SimplifiedChinese, QFontDatabase::Japanese, QFontDatabase::Korean, QFontDatabase::Cyrillic,
      QFontDatabase::Vietnamese,        QFontDatabase::Thai,     QFontDatabase::Arabic, QFontDatabase::Devanagari,
  };
  for (const auto script : scripts)
    EXPECT_FALSE(QFontDatabase::families(script).isEmpty()) << QFontDatabase::writingSystemName(script).toStdString();
}

// Emits the controls' own signals rather than clicking, so only the binding between control and
// state is tested. The final check looks for the level 2 that SetUp wrote, while the state already
// holds 1.
TEST_F(SettingsPanelTest, ChoosingInTheListsChangesTheStateOnly) {
  SettingsPanelState* state = open();
  QQuickItem* combo = item("translationTargetCombo");
  QMetaObject::invokeMethod(combo, "chosen", Q_ARG(QString, QString()));
  EXPECT_EQ(state->translationTarget(), "");
  EXPECT_EQ(combo->property("displayText"), "不翻译");
  QMetaObject::invokeMethod(item("levelFinalOnly"), "clicked");
  EXPECT_EQ(state->outputLevel(), 1);
  EXPECT_TRUE(item("levelFinalOnly")->property("chosen").toBool());
  EXPECT_FALSE(item("levelPartial")->property("chosen").toBool());
  EXPECT_NE(readFile(configPath()).indexOf("\"outputLevel\":2"), -1) << "nothing written yet";
}

TEST_F(SettingsPanelTest, TapsInsideTheCardDoNothingTheBackdropClosesAndSaves) {
  SettingsPanelState* state = open();
  QQuickItem* card = item("settingsCard");
  ASSERT_TRUE(card);
  state->chooseOutputLevel(1);
  // Aims at the card's horizontal centre, 70 pixels above its lower edge. The level changed
  // beforehand would make an unwanted close visible as events.
  tap(card, QPointF(card->width() / 2, card->height() - 70));
  FakeClock::settle();
  EXPECT_TRUE(events_.isEmpty());
  // A point close to the backdrop's corner, away from the card that lies over it.
  tap(item("settingsBackdrop"), QPointF(3, 3));
  ASSERT_TRUE(waitUntil([&] { return events_.contains("close"); }));
  // "saved" has to come before "close": the close handler runs only once the configuration is on
  // disk.
  EXPECT_EQ(events_, (QStringList{"saved", "close"}));
  EXPECT_EQ(writtenConfig()["tingwu"]["outputLevel"], 1);
}

TEST_F(SettingsPanelTest, TheBridgeNotYetStartedDisablesCopyAndPairing) {
  // Undoes the connected bridge of SetUp before opening. The later set() happens with the panel
  // open, so the label and the button must follow the bridge without a reopening; pairing needs a
  // running bridge, not a connected client.
  bridge_.set(std::nullopt, 0, QString());
  open();
  EXPECT_EQ(item("bridgeStatus")->property("text"), "正在启动…");
  EXPECT_FALSE(item("copyPairing")->isEnabled());
  EXPECT_FALSE(item("pairButton")->isEnabled());
  bridge_.set(17321, 0, "ws://127.0.0.1:17321#ABC234");
  EXPECT_EQ(item("bridgeStatus")->property("text"), "未连接");
  EXPECT_TRUE(item("pairButton")->isEnabled());
}

TEST_F(SettingsPanelTest, ClosingAnotherWayWritesNothing) {
  SettingsPanelState* state = open();
  state->chooseOutputLevel(1);
  state->setPromptText("改过");
  const QByteArray before = readFile(configPath());
  delete panel_;
  // Cleared so that TearDown does not delete the panel a second time.
  panel_ = nullptr;
  FakeClock::settle();
  EXPECT_EQ(readFile(configPath()), before);
  EXPECT_EQ(platform_.prefs.value("ov-ai-prompt").toString(), "只输出 3 条结论");
  EXPECT_TRUE(events_.isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
