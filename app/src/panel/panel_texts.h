// What the live panel shows for its state, as pure functions: the status pill, the empty state
// of each phase, the hint bar, the banners, the window bar, the channel and primary buttons and
// the menu. The panel's state object and its tests use them; QML only lays them out.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "core_client/records.h"
#include "live/phase.h"

namespace parlivo {
namespace PillKinds {
Q_NAMESPACE
QML_NAMED_ELEMENT(PillKind)

// In order: a faint dot and muted text; the self green with a pulsing dot; the warning colour.
enum class PillKind { None, Live, Warn };
Q_ENUM_NS(PillKind)
}  // namespace PillKinds

using PillKinds::PillKind;

namespace panel {

// The key names of the two global hot keys, as the hints spell them.
QString hotkeyLabel();      // "Ctrl+Shift+M"
QString shotHotkeyLabel();  // "Ctrl+Shift+S"

// The layout is compact below a width of 380.
bool isCompact(double width);

struct Pill {
  QString text;
  PillKind kind = PillKind::None;
  bool operator==(const Pill&) const = default;
};
// A channel paused for silence with no recognition stream open reads "已暂停 · 无语音";
// otherwise the phase decides.
Pill statusPill(Phase phase, bool pausedWithoutStream);

struct EmptyAction {
  QString label;
  bool primary = false;
  QString action;  // "openSettings"
  bool operator==(const EmptyAction&) const = default;
};
struct EmptyState {
  QString icon;  // an icon name of PanelIcon
  QString title;
  QString text;
  QList<EmptyAction> actions;
};
// The empty state of a phase (passthrough is shown with the phase from before it, so it has
// none of its own and reads as idle). `serviceError` is the service-error text, empty for none.
EmptyState emptyFor(Phase phase, const QString& serviceError);

// The hint bar: the hover hint, or the default text.
QString hintText(const std::optional<QString>& hoverHint);
QString defaultHint();

// "缺少权限：麦克风、系统音频录制（可能录不到声音，可继续开始）", the items in the order
// "麦克风", "系统音频录制" whatever order they came in.
QString permissionBannerText(const QStringList& missing);
QString clickThroughBannerText();

// The window bar's title: the session title, or "Parlivo" when none or empty.
QString windowTitle(const std::optional<QString>& sessionTitle);

struct PrimaryButton {
  QString text, icon, hint;
  bool danger = false;  // the danger colour while streaming, else the accent
};
PrimaryButton primaryButton(bool streaming);

struct ChannelButton {
  SpeakerTag tag;
  QString text, icon, hint;
};
// "我" (selfSpeaker), then "对方" (others).
QList<ChannelButton> channelButtons();

struct MenuEntry {
  QString kind;  // "header", "item" or "divider"
  QString value;
  QString text;
  QString hint;
  QString icon;
  bool warn = false;  // the icon in the warning colour
};
// The fifteen entries in order; the "pass" item reads by the click-through state.
QList<MenuEntry> menuEntries(bool clickThrough);

QVariantMap toVariant(const EmptyState& state);
QVariantMap toVariant(const MenuEntry& entry);

}  // namespace panel
}  // namespace parlivo
