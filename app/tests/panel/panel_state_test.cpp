// The live panel's screen state over a live session controller: the pill and the primary
// button follow the session, the empty state, the toast, the hover hint, the menu's routes.
#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "theme/theme_flag.h"

namespace parlivo::testing {
namespace {

// Checks the panel's state object through its C++ interface, without looking up any item on
// screen. Tests set a phase on the controller, feed status lines to the transcript or call the
// panel's own actions, then read back the texts, flags and colours a view would show. Actions
// leave the panel in two ways: some call hooks supplied from outside, others only switch a flag
// that opens a section. Timed behaviour is stepped with the fixture's clock, so limits can be
// checked to the millisecond.
class PanelStateTest : public PanelFixture {};

TEST_F(PanelStateTest, ThePillAndThePrimaryButtonFollowTheSession) {
  EXPECT_EQ(panel->pillText(), QStringLiteral("待机"));
  EXPECT_EQ(panel->pillKind(), PillKind::None);
  EXPECT_EQ(panel->primaryText(), QStringLiteral("开始"));
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Parlivo"));
  int changes = 0;
  QObject::connect(panel.get(), &SubtitlePanelState::stateChanged, [&] { ++changes; });
  controller->setPhaseDirect(Phase::Transcribing);
  // Only the fact of a signal matters, since one phase change may emit it more than once.
  EXPECT_GT(changes, 0);
  EXPECT_EQ(panel->pillText(), QStringLiteral("转写中"));
  EXPECT_EQ(panel->pillKind(), PillKind::Live);
  EXPECT_EQ(panel->primaryText(), QStringLiteral("停止"));
  EXPECT_TRUE(panel->streaming());
  EXPECT_EQ(panel->emptyState().value(QStringLiteral("title")).toString(), QStringLiteral("正在识别…"));
}

TEST_F(PanelStateTest, AStartWithoutConfigurationEndsAsNotConfigured) {
  panel->primary();
  // The start does not settle its outcome within the call, so the clock has to move before the
  // phase is read.
  clock.advance(Millis(1000));
  EXPECT_EQ(controller->phase(), Phase::NoConfig);
  EXPECT_EQ(panel->pillText(), QStringLiteral("未配置"));
  EXPECT_EQ(panel->pillKind(), PillKind::Warn);
  EXPECT_EQ(panel->primaryText(), QStringLiteral("开始"));
  const QVariantMap empty = panel->emptyState();
  EXPECT_EQ(empty.value(QStringLiteral("title")).toString(), QStringLiteral("尚未配置识别服务"));
  // The empty state's button reports an action by key, and this key leads to the settings flag.
  panel->emptyAction(QStringLiteral("openSettings"));
  EXPECT_TRUE(panel->showSettings());
}

TEST_F(PanelStateTest, InPassthroughTheEmptyStateShowsThePhaseBefore) {
  // The order matters: the empty state keeps the phase that was current when passthrough began,
  // while the pill follows passthrough itself.
  controller->setPhaseDirect(Phase::NetError);
  controller->setPhaseDirect(Phase::Passthrough);
  EXPECT_EQ(panel->pillText(), QStringLiteral("穿透中"));
  EXPECT_EQ(panel->emptyState().value(QStringLiteral("title")).toString(), QStringLiteral("无法连接识别服务"));
}

TEST_F(PanelStateTest, TheServiceErrorBanner) {
  EXPECT_EQ(panel->serviceError(), QString());
  transcript().handle(QStringLiteral("[stream] reconnecting (attempt 2)"), SpeakerTag::Others);
  EXPECT_EQ(panel->serviceError(), QStringLiteral("网络中断，正在重连…"));
  controller->setPhaseDirect(Phase::TaskError);
  // The text after "task failed: " reaches the user, so "quota" reappears inside the message. The
  // second line of the expected text comes from the task error phase set just above.
  transcript().handle(QStringLiteral("[stream] task failed: quota"), SpeakerTag::Others);
  EXPECT_EQ(
      panel->emptyState().value(QStringLiteral("text")).toString(),
      QStringLiteral(
          "识别服务出错了：quota。请重新开始；如果反复出现，请检查网络后重试\n已保留本地音频；点上方「开始」重试。"));
}

TEST_F(PanelStateTest, OneToastAtATimeFor2600Ms) {
  panel->showSnack(QStringLiteral("已复制"));
  EXPECT_EQ(panel->toast(), QStringLiteral("已复制"));
  EXPECT_TRUE(panel->toastOk());
  clock.advance(Millis(2000));
  // The controller's toasts come here too; a new one replaces the current one for a full 2.6 s.
  controller->showSnack(QStringLiteral("麦克风没有启动成功，已跳过这一路"), false);
  EXPECT_EQ(panel->toast(), QStringLiteral("麦克风没有启动成功，已跳过这一路"));
  EXPECT_FALSE(panel->toastOk());
  // The first toast would have ended at 2600 ms, which is 600 ms into the second one. Still seeing
  // the second after 2599 ms shows that the old deadline was dropped, and one more millisecond
  // completes its own 2600.
  clock.advance(Millis(2599));
  EXPECT_EQ(panel->toast(), QStringLiteral("麦克风没有启动成功，已跳过这一路"));
  clock.advance(Millis(1));
  EXPECT_EQ(panel->toast(), QString());
}

TEST_F(PanelStateTest, HoverHints) {
  EXPECT_TRUE(panel->hintIsDefault());
  int redraws = 0;
  QObject::connect(panel.get(), &SubtitlePanelState::hintChanged, [&] { ++redraws; });
  panel->setHover(QStringLiteral("设置：语言、翻译、提示词、声纹、热词、外观"));
  panel->setHover(QStringLiteral("设置：语言、翻译、提示词、声纹、热词、外观"));
  EXPECT_EQ(redraws, 1) << "redrawn only when the text changes";
  EXPECT_EQ(panel->hintText(), QStringLiteral("设置：语言、翻译、提示词、声纹、热词、外观"));
  // The next region was entered before the last one reported that it was left.
  panel->setHover(QStringLiteral("更多操作：截图、分段、热词、历史、诊断"));
  // Leaving a region names the text it had set. It no longer matches the current hint, so the call
  // changes nothing; only the matching call below restores the default.
  panel->clearHover(QStringLiteral("设置：语言、翻译、提示词、声纹、热词、外观"));
  EXPECT_EQ(panel->hintText(), QStringLiteral("更多操作：截图、分段、热词、历史、诊断"));
  panel->clearHover(QStringLiteral("更多操作：截图、分段、热词、历史、诊断"));
  EXPECT_TRUE(panel->hintIsDefault());
  EXPECT_EQ(panel->hintText(), panel->defaultHint());
}

TEST_F(PanelStateTest, TheMenuRoutesEachEntry) {
  QStringList called;
  PanelHooks hooks;
  hooks.captureScreenshot = [&] { called << "shot"; };
  hooks.quickAddHotword = [&] { called << "hotword"; };
  hooks.enterMini = [&] { called << "mini"; };
  // The panel asks for the opposite of the state it currently shows, so the same entry yields
  // "pass on" at first and "pass off" later.
  hooks.setClickThrough = [&](bool on) { called << (on ? "pass on" : "pass off"); };
  hooks.checkUpdate = [&] { called << "update"; };
  panel->setHooks(hooks);
  for (const char* value : {"shot", "hotword", "mini", "pass", "update"}) panel->menuSelected(QString::fromUtf8(value));
  // The hook above only records the call, so the test itself reports that click-through is now on.
  panel->setClickThroughShown(true);
  panel->menuSelected(QStringLiteral("pass"));
  EXPECT_EQ(called, (QStringList{"shot", "hotword", "mini", "pass on", "update", "pass off"}));
  // The entry is found by its position, so adding or moving menu entries before it means changing
  // this index.
  EXPECT_EQ(panel->menuEntries()[9].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("关闭点击穿透"));

  panel->menuSelected(QStringLiteral("history"));
  EXPECT_TRUE(panel->showHistory());
  panel->menuSelected(QStringLiteral("diag"));
  EXPECT_TRUE(panel->showDiag());
  panel->menuSelected(QStringLiteral("diag"));
  EXPECT_FALSE(panel->showDiag()) << "the diagnostics entry switches the section off again";
  panel->menuSelected(QStringLiteral("guide"));
  EXPECT_TRUE(panel->showOnboarding());
}

TEST_F(PanelStateTest, ChannelButtonsFollowTheEnabledChannels) {
  // Reads the buttons anew on each call and lists the selected ones in button order, not in the
  // order they were switched on: "我" comes first although it is enabled second.
  auto selected = [&] {
    QStringList out;
    for (const QVariant& b : panel->channelButtons())
      if (b.toMap().value(QStringLiteral("selected")).toBool())
        out << b.toMap().value(QStringLiteral("text")).toString();
    return out;
  };
  EXPECT_EQ(selected(), QStringList{"对方"}) << "only the system audio at first";
  panel->toggleChannel(QStringLiteral("selfSpeaker"));
  EXPECT_EQ(selected(), (QStringList{"我", "对方"}));
  panel->toggleChannel(QStringLiteral("others"));
  EXPECT_EQ(selected(), QStringList{"我"});
}

TEST_F(PanelStateTest, TheGlassTintOfEachThemeAndTint) {
  struct Case {
    GlassTint tint;
    bool light;
    QRgb argb;
  };
  // Colours are written as alpha, red, green, blue. In both themes the alpha grows with the tint,
  // for example 0x8C, 0xCC and 0xF2 in the dark one, so a heavier tint lets less of the background
  // through.
  const Case cases[] = {
      {GlassTint::Light, true, 0xE0FFFFFF},  {GlassTint::Light, false, 0x8C1A1F2B},
      {GlassTint::Medium, true, 0xF5F8F9FC}, {GlassTint::Medium, false, 0xCC1A1E28},
      {GlassTint::Heavy, true, 0xFDFFFFFF},  {GlassTint::Heavy, false, 0xF2101319},
  };
  for (const Case& c : cases) {
    ThemeFlag::setLight(c.light);
    controller->setTint(c.tint);
    EXPECT_EQ(panel->glassColor().rgba(), c.argb) << int(c.tint) << c.light;
  }
  // The flag outlives the test, so the dark theme is restored for those that run after it in the
  // same process.
  ThemeFlag::setLight(false);
}

}  // namespace
}  // namespace parlivo::testing
