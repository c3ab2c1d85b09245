// Reading the arguments of a channel call: a map of values, or anything else (no arguments).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace parlivo::host {

// The text under `key`; none when the arguments are no map or the value is no text.
std::optional<QString> textArg(const QVariant& args, const QString& key);

// The list of texts under `key`; none when it is missing or holds anything but texts.
std::optional<QStringList> textListArg(const QVariant& args, const QString& key);

// The integer under `key`; none when it is missing or no integer (a floating-point number or
// a text is no integer).
std::optional<qint64> integerArg(const QVariant& args, const QString& key);

}  // namespace parlivo::host
