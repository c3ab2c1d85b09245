/*
 * Asks Qt for the screens and the pointer at every call and stores nothing, so a change of screens
 * shows in the next answer.
 */
#include "platform/qt_screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace parlivo::host {
namespace {
ScreenInfo infoOf(const QScreen* screen) {
  // Qt has no primary screen while none is connected; the caller then gets a default ScreenInfo.
  if (!screen) return {};
  return {screen->geometry(), screen->availableGeometry()};
}
}  // namespace

QList<ScreenInfo> QtScreens::screens() const {
  QList<ScreenInfo> out;
  for (const QScreen* s : QGuiApplication::screens()) out << infoOf(s);
  return out;
}

ScreenInfo QtScreens::primary() const { return infoOf(QGuiApplication::primaryScreen()); }

QPoint QtScreens::cursorPosition() const { return QCursor::pos(); }

}  // namespace parlivo::host
