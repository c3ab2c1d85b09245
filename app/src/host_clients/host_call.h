// One call of a host method over a method channel, with the answer or the error that took its
// place. The channel clients build their defaults on it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QVariant>
#include <optional>

namespace parlivo {

struct HostAnswer {
  bool ok = false;
  QVariant value;  // the host's value when ok (null for "nothing")
  QString error;   // why not, otherwise
};

QCoro::Task<HostAnswer> callHost(QString channel, QString method, QVariant args = {});

// The value when it is exactly of that type.
std::optional<bool> boolOf(const QVariant& v);
std::optional<QString> stringOf(const QVariant& v);

}  // namespace parlivo
