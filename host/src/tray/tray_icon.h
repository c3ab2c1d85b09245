// The status-bar item's icon, drawn at whatever size the tray asks for: the interface's logo
// mark (a picture compiled into the interface library), or "CC" when that picture does not
// load; while an alert is shown, a red mark in its upper right corner.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <memory>

class QSvgRenderer;

namespace parlivo::host {

class TrayIcon {
 public:
  static inline const QString kLogoPicture = QStringLiteral(":/qt/qml/Parlivo/assets/logo_mark.svg");
  static constexpr QRgb kAccent = 0xFF22C79E;
  static constexpr QRgb kAlertRed = 0xFFFF3B30;

  explicit TrayIcon(const QString& picture = kLogoPicture);

  // Whether the logo picture loaded (else the icon shows "CC").
  bool hasLogo() const;
  QIcon icon(bool alert) const;

 private:
  std::shared_ptr<QSvgRenderer> logo_;
};

}  // namespace parlivo::host
