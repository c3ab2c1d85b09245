// The appearance setting of the interface and its stored form ("ov-ui-mode").
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace parlivo {
namespace UiModes {
Q_NAMESPACE
QML_NAMED_ELEMENT(UiMode)

// In this order: follow the system's appearance, always light, always dark.
enum class UiMode { System, Light, Dark };
Q_ENUM_NS(UiMode)
}  // namespace UiModes

using UiModes::UiMode;

inline const QString kUiModeKey = QStringLiteral("ov-ui-mode");

// "light" and "system" name their modes; anything else (absent, "dark", another text) is dark.
UiMode uiModeFromText(const QString& text);
// "system", "light" or "dark".
QString uiModeText(UiMode mode);

}  // namespace parlivo
