// Client of the host's permission checks ("orvelle/permissions"). Never fails: a host that
// cannot tell reports both rights as granted, requests as refused.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace parlivo {

struct PermissionStatus {
  bool mic = true;
  bool screen = true;
  bool operator==(const PermissionStatus&) const = default;
};

class Permissions {
 public:
  static inline const QString kChannel = QStringLiteral("orvelle/permissions");

  static QCoro::Task<PermissionStatus> check();
  static QCoro::Task<bool> requestMic();
  static QCoro::Task<bool> requestScreen();
  static QCoro::Task<> openScreenSettings();
  static QCoro::Task<> revealApp();
};

}  // namespace parlivo
