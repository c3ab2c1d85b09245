/*
 * Looks up one key in a call's argument map and hands the value back only when its stored type
 * fits. The readers share `member` and test the type id before converting, because QVariant would
 * otherwise turn the text "5" into a number. A missing key and an ill-typed value look the same to
 * the caller.
 */
#include "channels/channel_args.h"

#include <QVariantList>
#include <QVariantMap>

namespace parlivo::host {
namespace {
std::optional<QVariant> member(const QVariant& args, const QString& key) {
  if (args.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = args.toMap();
  auto it = map.constFind(key);
  if (it == map.constEnd()) return std::nullopt;
  return *it;
}
}  // namespace

std::optional<QString> textArg(const QVariant& args, const QString& key) {
  const auto v = member(args, key);
  if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
  return v->toString();
}

std::optional<QStringList> textListArg(const QVariant& args, const QString& key) {
  const auto v = member(args, key);
  if (!v) return std::nullopt;
  if (v->typeId() == QMetaType::QStringList) return v->toStringList();
  if (v->typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  for (const QVariant& e : v->toList()) {
    // One item that is no text rejects the whole list, while an empty list passes as an empty
    // result.
    if (e.typeId() != QMetaType::QString) return std::nullopt;
    out << e.toString();
  }
  return out;
}

std::optional<qint64> integerArg(const QVariant& args, const QString& key) {
  const auto v = member(args, key);
  if (!v) return std::nullopt;
  switch (v->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
      return v->toLongLong();
    // Values above the qint64 maximum are held there; a plain cast would turn 2^63 negative.
    case QMetaType::ULongLong: {
      const qulonglong u = v->toULongLong();
      return u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace parlivo::host
