// What the live panel shows for each state: the pill, the empty states, the hint bar, the
// banners, the window title, the buttons and the menu.
#include "panel/panel_texts.h"

#include <gtest/gtest.h>

// Googletest finds this by argument-dependent lookup, as QString is a global type, so it has to
// stay outside parlivo::panel. Without it a failed comparison would print the string as a list of
// characters.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::panel {
namespace {

// Each row is asked twice, with and without the silence pause, because the pause takes the place
// of the phase's own pill. The table is written by hand: a phase added to the enum is covered only
// once it has a row here.
TEST(PanelTexts, ThePillOfEveryPhase) {
  struct Case {
    Phase phase;
    const char* text;
    PillKind kind;
  };
  const Case cases[] = {
      {Phase::Idle, "待机", PillKind::None},           {Phase::Capturing, "采集中", PillKind::Live},
      {Phase::Transcribing, "转写中", PillKind::Live}, {Phase::NoConfig, "未配置", PillKind::Warn},
      {Phase::NetError, "网络异常", PillKind::Warn},   {Phase::TaskError, "服务错误", PillKind::Warn},
      {Phase::Passthrough, "穿透中", PillKind::Warn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusPill(c.phase, false), (Pill{QString::fromUtf8(c.text), c.kind})) << c.text;
    // A channel paused for silence with no stream open, whatever the phase.
    EXPECT_EQ(statusPill(c.phase, true), (Pill{QStringLiteral("已暂停 · 无语音"), PillKind::Warn})) << c.text;
  }
}

TEST(PanelTexts, TheEmptyStateOfEveryPhase) {
  struct Case {
    Phase phase;
    const char* icon;
    const char* title;
    const char* text;
    int actions;
  };
  // The last number of a row is how many action buttons the state offers. Only the missing
  // configuration has one.
  const Case cases[] = {
      {Phase::Capturing, "chart", "正在采集音频…", "麦克风与系统声音已就绪，等待语音识别服务接入。", 0},
      {Phase::Transcribing, "wave", "正在识别…", "已连接识别服务。说话或播放会议音频（建议戴耳机）即可看到字幕。", 0},
      {Phase::NoConfig, "key", "尚未配置识别服务", "填写 ASR 服务商与密钥后才能开始转写。", 1},
      {Phase::NetError, "wifiOff", "无法连接识别服务",
       "网络不可达。断网期间的音频会暂存，恢复后自动补传；点上方「开始」重试。", 0},
      {Phase::TaskError, "error", "识别服务返回错误", "远端任务失败，已保留本地音频；点上方「开始」重试。", 0},
      {Phase::Idle, "wave", "准备就绪",
       "默认只开「对方」（系统声音），点上方「开始」即可；需要自己的麦克风再点「我」。", 0},
  };
  for (const Case& c : cases) {
    // An empty message selects the phase's own default text; a message of the service is tried
    // further down.
    const EmptyState e = emptyFor(c.phase, QString());
    EXPECT_EQ(e.icon, QString::fromUtf8(c.icon)) << c.title;
    EXPECT_EQ(e.title, QString::fromUtf8(c.title));
    EXPECT_EQ(e.text, QString::fromUtf8(c.text));
    EXPECT_EQ(e.actions.size(), c.actions) << c.title;
  }
  // The action is compared whole: its label, its flag and the name it is known by.
  EXPECT_EQ(emptyFor(Phase::NoConfig, {}).actions.front(),
            (EmptyAction{QStringLiteral("打开设置"), true, QStringLiteral("openSettings")}));
  // The service's message replaces the opening words 远端任务失败 and gets a line of its own; the advice
  // about the kept audio and the retry stays below it.
  EXPECT_EQ(emptyFor(Phase::TaskError, QStringLiteral("识别服务出错了")).text,
            QStringLiteral("识别服务出错了\n已保留本地音频；点上方「开始」重试。"));
}

TEST(PanelTexts, HintBarAndKeys) {
  EXPECT_EQ(defaultHint(),
            QStringLiteral("悬停按钮查看说明 · 输入 / 查看命令 · Ctrl+Shift+M 点击穿透 · Ctrl+Shift+S 截图"));
  // No hint and an empty hint both fall back to the default, so clearing a hint with an empty
  // string is enough to bring the default back.
  EXPECT_EQ(hintText(std::nullopt), defaultHint());
  EXPECT_EQ(hintText(QString()), defaultHint());
  EXPECT_EQ(hintText(QStringLiteral("设置")), QStringLiteral("设置"));
  EXPECT_EQ(clickThroughBannerText(), QStringLiteral("点击穿透已开启 · 鼠标不再拦截操作 · 按 Ctrl+Shift+M 恢复交互"));
}

TEST(PanelTexts, PermissionBannerListsTheMissingInOrder) {
  // The names go in with the system audio first and come out with the microphone first: the order
  // is the banner's own and not the caller's.
  EXPECT_EQ(permissionBannerText({QStringLiteral("系统音频录制"), QStringLiteral("麦克风")}),
            QStringLiteral("缺少权限：麦克风、系统音频录制（可能录不到声音，可继续开始）"));
  EXPECT_EQ(permissionBannerText({QStringLiteral("系统音频录制")}),
            QStringLiteral("缺少权限：系统音频录制（可能录不到声音，可继续开始）"));
}

TEST(PanelTexts, LayoutTitleAndButtons) {
  // The limit itself counts as wide: 379 is compact, 380 is not.
  EXPECT_TRUE(isCompact(379));
  EXPECT_FALSE(isCompact(380));
  // A session without a title, or with an empty one, shows the program's name.
  EXPECT_EQ(windowTitle(std::nullopt), QStringLiteral("Parlivo"));
  EXPECT_EQ(windowTitle(QString()), QStringLiteral("Parlivo"));
  EXPECT_EQ(windowTitle(QStringLiteral("周会")), QStringLiteral("周会"));
  EXPECT_EQ(primaryButton(false).text, QStringLiteral("开始"));
  EXPECT_EQ(primaryButton(false).hint, QStringLiteral("开始实时转写所选通道的声音"));
  EXPECT_FALSE(primaryButton(false).danger);
  EXPECT_EQ(primaryButton(true).text, QStringLiteral("停止"));
  EXPECT_EQ(primaryButton(true).hint, QStringLiteral("停止转写（结束后会离线校正说话人）"));
  EXPECT_TRUE(primaryButton(true).danger);
  const QList<ChannelButton> channels = channelButtons();
  // Asserted and not only expected, because the indexing below needs both buttons.
  ASSERT_EQ(channels.size(), 2);
  EXPECT_EQ(channels[0].text, QStringLiteral("我"));
  EXPECT_EQ(channels[0].hint, QStringLiteral("转写我自己说话的声音"));
  EXPECT_EQ(channels[1].text, QStringLiteral("对方"));
  EXPECT_EQ(channels[1].hint, QStringLiteral("转写会议里其他人说话的声音"));
}

TEST(PanelTexts, TheMenu) {
  const QList<MenuEntry> menu = menuEntries(false);
  ASSERT_EQ(menu.size(), 15);
  QStringList shape;
  // An item is noted by its value alone, anything else as kind and text joined by a colon. The
  // first header becomes "header:会议", and a divider, having no text, becomes "divider:".
  for (const MenuEntry& e : menu)
    shape << (e.kind == QStringLiteral("item") ? e.value : e.kind + QLatin1Char(':') + e.text);
  EXPECT_EQ(shape, (QStringList{"header:会议", "history", "new", "segment", "shot", "hotword", "divider:",
                                "header:窗口", "mini", "pass", "divider:", "header:更多", "guide", "update", "diag"}));
  EXPECT_EQ(menu[1].text, QStringLiteral("历史记录"));
  EXPECT_EQ(menu[4].text, QStringLiteral("截取屏幕（可框选区域）"));
  EXPECT_EQ(menu[4].hint, QStringLiteral("框选屏幕区域，把截图记入会议（自动识别文字）；快捷键 Ctrl+Shift+S"));
  EXPECT_EQ(menu[9].text, QStringLiteral("开启点击穿透"));
  EXPECT_EQ(menu[9].hint, QStringLiteral("开启后鼠标可穿透窗口，Ctrl+Shift+M 恢复交互"));
  EXPECT_FALSE(menu[9].warn);
  // Entry 9 is "pass" in both menus. Switching click-through on keeps its place and changes its
  // label, icon and warning mark.
  const QList<MenuEntry> on = menuEntries(true);
  EXPECT_EQ(on[9].text, QStringLiteral("关闭点击穿透"));
  EXPECT_EQ(on[9].icon, QStringLiteral("eyeOff"));
  EXPECT_TRUE(on[9].warn);
  EXPECT_EQ(menu[14].text, QStringLiteral("诊断信息（排查用）"));
}

}  // namespace
}  // namespace parlivo::panel
