/*
 * Decides between light and dark from two sources, the settings portal and the application
 * palette, with the portal's explicit choice first. The portal's first answer and its later change
 * signals both go through applyPortalValue, while palette changes go straight to notifyIfChanged.
 * That method compares the combined result with lastLight_ and emits only when it flips.
 */
#include "theme/system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace parlivo {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// Read answers a variant that older portals wrap once more.
QVariant unwrap(QVariant v) {
  // A number inside two QDBusVariant layers comes out after two turns; the limit of four bounds
  // the loop whatever the portal sends.
  for (int i = 0; i < 4 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
    v = v.value<QDBusVariant>().variant();
  return v;
}

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : SystemAppearance(parent) {
  lastLight_ = paletteIsLight();
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribing before the read is sent means a change made while the read is under way still
  // arrives as a signal.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  read << kAppearanceGroup << kColorSchemeKey;
  // The read does not block start-up: until it answers, or fails after at most 3 seconds,
  // isLight() goes by the palette.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (reply.isError()) return;  // no portal, or it has no such setting: the palette decides
    applyPortalValue(reply.argumentAt<0>().variant());
  });
}

bool DesktopAppearance::isLight() const {
  // No stored value, 0 and numbers other than 1 and 2 all fall through to the palette.
  if (portalScheme_ == 1u) return false;
  if (portalScheme_ == 2u) return true;
  return paletteIsLight();
}

bool DesktopAppearance::paletteIsLight() {
  return QGuiApplication::palette().color(QPalette::Window).lightnessF() >= 0.5;
}

bool DesktopAppearance::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of other objects too, hence the test of
  // `watched`. Returning false lets every event continue to its receiver.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) notifyIfChanged();
  return false;
}

void DesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kAppearanceGroup || key != kColorSchemeKey) return;
  applyPortalValue(value.variant());
}

void DesktopAppearance::applyPortalValue(const QVariant& value) {
  const QVariant v = unwrap(value);
  bool ok = false;
  const uint scheme = v.toUInt(&ok);
  portalScheme_ = ok ? std::optional<uint>(scheme) : std::nullopt;
  notifyIfChanged();
}

void DesktopAppearance::notifyIfChanged() {
  const bool light = isLight();
  if (light == lastLight_) return;
  lastLight_ = light;
  emit changed();
}

}  // namespace parlivo
