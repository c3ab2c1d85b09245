// The system's light or dark appearance, and its changes.
#pragma once

#include <QObject>
#include <optional>

class QDBusVariant;

namespace parlivo {

class SystemAppearance : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~SystemAppearance() override = default;
  virtual bool isLight() const = 0;

 signals:
  // The appearance may have changed; read it again.
  void changed();
};

// The desktop's colour-scheme preference from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme: 1 dark, 2 light) when a portal answers with one;
// otherwise the lightness of the application palette's window colour. Follows both.
class DesktopAppearance final : public SystemAppearance {
  Q_OBJECT
 public:
  explicit DesktopAppearance(QObject* parent = nullptr);
  bool isLight() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void applyPortalValue(const QVariant& value);
  void notifyIfChanged();
  static bool paletteIsLight();

  std::optional<uint> portalScheme_;  // 0 no preference, 1 dark, 2 light
  bool lastLight_ = false;
};

}  // namespace parlivo
