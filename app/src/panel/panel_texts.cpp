/*
 * Maps the panel's state to the texts, icon names and flags it displays. The functions keep no
 * state and depend only on their arguments, so the caller has to ask again when a phase or setting
 * changes. Texts that mention a hot key take its label from one of the two label functions, which
 * keeps the hint bar, the banner and the menu in step. The toVariant overloads turn the structs
 * into maps that QML can read by key.
 */
#include "panel/panel_texts.h"

#include <QVariantList>

namespace parlivo::panel {

// Only the spelling of the key; changing it here does not change which key is registered.
QString hotkeyLabel() { return QStringLiteral("Ctrl+Shift+M"); }

QString shotHotkeyLabel() { return QStringLiteral("Ctrl+Shift+S"); }

// The bound itself is not compact: 379.5 is, 380 is not.
bool isCompact(double width) { return width < 380; }

Pill statusPill(Phase phase, bool pausedWithoutStream) {
  // Tested before the phase, so it hides even an error or missing-configuration pill.
  if (pausedWithoutStream) return {QStringLiteral("已暂停 · 无语音"), PillKind::Warn};
  // There is no default label, so a compiler that checks switches can point out a new phase
  // without a case. Such a value falls through to the idle pill below.
  switch (phase) {
    case Phase::Idle:
      return {QStringLiteral("待机"), PillKind::None};
    case Phase::Capturing:
      return {QStringLiteral("采集中"), PillKind::Live};
    case Phase::Transcribing:
      return {QStringLiteral("转写中"), PillKind::Live};
    case Phase::NoConfig:
      return {QStringLiteral("未配置"), PillKind::Warn};
    case Phase::NetError:
      return {QStringLiteral("网络异常"), PillKind::Warn};
    case Phase::TaskError:
      return {QStringLiteral("服务错误"), PillKind::Warn};
    case Phase::Passthrough:
      return {QStringLiteral("穿透中"), PillKind::Warn};
  }
  return {QStringLiteral("待机"), PillKind::None};
}

// The icon names must exist in PanelIcon's table, or the space stays blank. Only the task-error
// case reads `serviceError`.
EmptyState emptyFor(Phase phase, const QString& serviceError) {
  switch (phase) {
    case Phase::Capturing:
      return {QStringLiteral("chart"),
              QStringLiteral("正在采集音频…"),
              QStringLiteral("麦克风与系统声音已就绪，等待语音识别服务接入。"),
              {}};
    case Phase::Transcribing:
      return {QStringLiteral("wave"),
              QStringLiteral("正在识别…"),
              QStringLiteral("已连接识别服务。说话或播放会议音频（建议戴耳机）即可看到字幕。"),
              {}};
    case Phase::NoConfig:
      return {QStringLiteral("key"),
              QStringLiteral("尚未配置识别服务"),
              QStringLiteral("填写 ASR 服务商与密钥后才能开始转写。"),
              {{QStringLiteral("打开设置"), true, QStringLiteral("openSettings")}}};
    // The action string is an identifier for the receiver of the click, not a text to show or
    // translate.
    case Phase::NetError:
      return {QStringLiteral("wifiOff"),
              QStringLiteral("无法连接识别服务"),
              QStringLiteral("网络不可达。断网期间的音频会暂存，恢复后自动补传；点上方「开始」重试。"),
              {}};
    // The service's own message replaces the general first sentence, and the advice follows on a
    // second line. With no message, one fixed text covers both.
    case Phase::TaskError:
      return {QStringLiteral("error"),
              QStringLiteral("识别服务返回错误"),
              serviceError.isEmpty() ? QStringLiteral("远端任务失败，已保留本地音频；点上方「开始」重试。")
                                     : serviceError + QStringLiteral("\n已保留本地音频；点上方「开始」重试。"),
              {}};
    case Phase::Idle:
    case Phase::Passthrough:
      break;
  }
  return {QStringLiteral("wave"),
          QStringLiteral("准备就绪"),
          QStringLiteral("默认只开「对方」（系统声音），点上方「开始」即可；需要自己的麦克风再点「我」。"),
          {}};
}

QString defaultHint() {
  return QStringLiteral("悬停按钮查看说明 · 输入 / 查看命令 · ") + hotkeyLabel() + QStringLiteral(" 点击穿透 · ") +
         shotHotkeyLabel() + QStringLiteral(" 截图");
}

// An absent hint and an empty one both give the default, so a control without a hint does not
// blank the bar.
QString hintText(const std::optional<QString>& hoverHint) {
  return hoverHint && !hoverHint->isEmpty() ? *hoverHint : defaultHint();
}

// Two passes: the first picks the two known names in fixed order, the second appends other names
// as they came. Each name appears once, so {"X", "系统音频录制", "麦克风", "X"} lists 麦克风、系统音频录制、X. An
// empty list still yields the surrounding text, so the caller decides whether a banner is due.
QString permissionBannerText(const QStringList& missing) {
  QStringList items;
  // Names are matched by exact text; a different spelling counts as another name and goes to the
  // end.
  for (const QString& item : {QStringLiteral("麦克风"), QStringLiteral("系统音频录制")})
    if (missing.contains(item)) items << item;
  for (const QString& item : missing)
    if (!items.contains(item)) items << item;
  return QStringLiteral("缺少权限：") + items.join(QStringLiteral("、")) +
         QStringLiteral("（可能录不到声音，可继续开始）");
}

QString clickThroughBannerText() {
  return QStringLiteral("点击穿透已开启 · 鼠标不再拦截操作 · 按 ") + hotkeyLabel() + QStringLiteral(" 恢复交互");
}

QString windowTitle(const std::optional<QString>& sessionTitle) {
  return sessionTitle && !sessionTitle->isEmpty() ? *sessionTitle : QStringLiteral("Parlivo");
}

// The button names the action a click would take, not the current state.
PrimaryButton primaryButton(bool streaming) {
  if (streaming)
    return {QStringLiteral("停止"), QStringLiteral("stop"), QStringLiteral("停止转写（结束后会离线校正说话人）"), true};
  return {QStringLiteral("开始"), QStringLiteral("play"), QStringLiteral("开始实时转写所选通道的声音"), false};
}

QList<ChannelButton> channelButtons() {
  return {
      {SpeakerTag::SelfSpeaker, QStringLiteral("我"), QStringLiteral("mic"), QStringLiteral("转写我自己说话的声音")},
      {SpeakerTag::Others, QStringLiteral("对方"), QStringLiteral("wave"),
       QStringLiteral("转写会议里其他人说话的声音")}};
}

// Receivers tell items apart by `value`, so these strings must stay stable while the texts may
// change.
QList<MenuEntry> menuEntries(bool clickThrough) {
  auto header = [](const char* text) {
    return MenuEntry{QStringLiteral("header"), {}, QString::fromUtf8(text), {}, {}};
  };
  // The parameters run value, icon, text, hint, whereas MenuEntry holds text and hint before icon;
  // the lambda reorders them.
  auto item = [](const char* value, const char* icon, const QString& text, const QString& hint, bool warn = false) {
    return MenuEntry{QStringLiteral("item"), QString::fromUtf8(value), text, hint, QString::fromUtf8(icon), warn};
  };
  const MenuEntry divider{QStringLiteral("divider"), {}, {}, {}, {}};
  // The "pass" item keeps its value and hint in both states. Only its label, icon and warning flag
  // follow `clickThrough`.
  return {
      header("会议"),
      item("history", "history", QStringLiteral("历史记录"), QStringLiteral("查看、搜索、导出过去的会议")),
      item("new", "add", QStringLiteral("新建会议记录"), QStringLiteral("新建一场会议记录（清空当前会话）")),
      item("segment", "flag", QStringLiteral("新建分段（从此刻开始）"),
           QStringLiteral("从当前时刻标记一个新阶段，之后可分段总结")),
      item("shot", "screenshot", QStringLiteral("截取屏幕（可框选区域）"),
           QStringLiteral("框选屏幕区域，把截图记入会议（自动识别文字）；快捷键 ") + shotHotkeyLabel()),
      item("hotword", "tag", QStringLiteral("添加热词"), QStringLiteral("添加人名/术语等专属词汇，提升识别准确率")),
      divider,
      header("窗口"),
      item("mini", "orb", QStringLiteral("收成小球"), QStringLiteral("把窗口收成桌面小球，点小球可展开")),
      clickThrough ? item("pass", "eyeOff", QStringLiteral("关闭点击穿透"),
                          QStringLiteral("开启后鼠标可穿透窗口，") + hotkeyLabel() + QStringLiteral(" 恢复交互"), true)
                   : item("pass", "pointer", QStringLiteral("开启点击穿透"),
                          QStringLiteral("开启后鼠标可穿透窗口，") + hotkeyLabel() + QStringLiteral(" 恢复交互")),
      divider,
      header("更多"),
      item("guide", "help", QStringLiteral("使用引导"), QStringLiteral("重新查看权限与上手步骤")),
      item("update", "update", QStringLiteral("检查更新"), QStringLiteral("从官网获取最新版本")),
      item("diag", "pulse", QStringLiteral("诊断信息（排查用）"), QStringLiteral("查看采集电平与识别状态")),
  };
}

// The keys are what QML reads, so renaming one breaks its bindings without a compile error. With
// no actions, "actions" is still present as an empty list.
QVariantMap toVariant(const EmptyState& state) {
  QVariantList actions;
  for (const EmptyAction& a : state.actions)
    actions << QVariantMap{{QStringLiteral("label"), a.label},
                           {QStringLiteral("primary"), a.primary},
                           {QStringLiteral("action"), a.action}};
  return {{QStringLiteral("icon"), state.icon},
          {QStringLiteral("title"), state.title},
          {QStringLiteral("text"), state.text},
          {QStringLiteral("actions"), actions}};
}

// Headers and dividers carry the same six keys as items, with empty strings where nothing applies.
QVariantMap toVariant(const MenuEntry& e) {
  return {{QStringLiteral("kind"), e.kind}, {QStringLiteral("value"), e.value}, {QStringLiteral("text"), e.text},
          {QStringLiteral("hint"), e.hint}, {QStringLiteral("icon"), e.icon},   {QStringLiteral("warn"), e.warn}};
}

}  // namespace parlivo::panel
