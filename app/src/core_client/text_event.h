// A text event of the core: one JSON string, decoded once into its UTF-8 bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace parlivo {

// The text that `json` spells; none when it is not exactly one JSON string.
std::optional<QByteArray> decodeTextEvent(QByteArrayView json);

}  // namespace parlivo
