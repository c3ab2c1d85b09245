/*
 * Converts the appearance setting between its enum and its stored text. Each mode's text converts
 * back to the same mode, and unrecognised text becomes Dark.
 */
#include "theme/appearance_mode.h"

namespace parlivo {

UiMode uiModeFromText(const QString& text) {
  if (text == QLatin1String("light")) return UiMode::Light;
  if (text == QLatin1String("system")) return UiMode::System;
  return UiMode::Dark;
}

QString uiModeText(UiMode mode) {
  switch (mode) {
    case UiMode::System:
      return QStringLiteral("system");
    case UiMode::Light:
      return QStringLiteral("light");
    case UiMode::Dark:
      break;
  }
  return QStringLiteral("dark");
}

}  // namespace parlivo
