/*
 * Switches the application palette between light and dark window colours and checks both what a
 * DesktopAppearance reports and how often it signals.
 */
#include "theme/system_appearance.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

namespace parlivo {
namespace {

// Without a settings portal the application palette decides, and its changes are followed.
TEST(DesktopAppearance, FollowsThePaletteWithoutAPortal) {
  // Comes before the appearance is built, and stays in force for later tests of the same process.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const QPalette original = QGuiApplication::palette();
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x2E));

  QGuiApplication::setPalette(light);
  DesktopAppearance appearance;
  EXPECT_TRUE(appearance.isLight());
  // Attached after the light palette is in place, so the counts start from a known state.
  QSignalSpy changed(&appearance, &SystemAppearance::changed);

  QGuiApplication::setPalette(dark);
  EXPECT_FALSE(appearance.isLight());
  EXPECT_EQ(changed.count(), 1);

  // Differs from the dark palette in the button colour alone: the palette changes, the window
  // stays dark.
  QPalette otherDark = dark;
  otherDark.setColor(QPalette::Button, Qt::red);
  QGuiApplication::setPalette(otherDark);
  EXPECT_EQ(changed.count(), 1) << "no change of appearance, no signal";

  QGuiApplication::setPalette(light);
  EXPECT_TRUE(appearance.isLight());
  EXPECT_EQ(changed.count(), 2);
  QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace parlivo
