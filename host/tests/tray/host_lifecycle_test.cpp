// The program's life as the host offers it: Ctrl+Q in the main window and the status item's quit
// entry ask to end the program; the status item counts only while it is installed.
#include "platform/host_lifecycle.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>

#include "tray/status_bar_controller.h"
#include "window/main_window.h"

namespace parlivo::host {
namespace {

TEST(HostLifecycle, CtrlQInTheWindowAndTheItemsQuitEntryAskToQuit) {
  MainWindow window;
  StatusBarController statusBar(MethodChannel(QStringLiteral("orvelle/tray"), ChannelEnd::Host));
  HostLifecycle lifecycle(&window);
  lifecycle.setStatusBar(&statusBar);
  QSignalSpy asked(&lifecycle, &AppLifecycle::quitRequested);

  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool quits;
  };
  for (const Key& k :
       {Key{Qt::Key_Q, Qt::ControlModifier, true}, Key{Qt::Key_Q, Qt::NoModifier, false},
        Key{Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false}, Key{Qt::Key_W, Qt::ControlModifier, false}}) {
    const int before = int(asked.count());
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(asked.count() - before, k.quits ? 1 : 0) << k.key << " " << int(k.modifiers);
  }

  statusBar.quit();
  EXPECT_EQ(asked.count(), 2) << "the quit entry";
  EXPECT_FALSE(lifecycle.hasStatusItem()) << "not installed";
}

}  // namespace
}  // namespace parlivo::host
