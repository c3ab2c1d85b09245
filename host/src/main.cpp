// parlivo: the process, the main window, the platform services and the method channels; then
// the interface's entry runs in the window.
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>

#include "channels/host_channels.h"
#include "interface_start.h"
#include "platform/host_platform.h"
#include "process/quit_on_signals.h"
#include "process/single_instance.h"
#include "window/main_window.h"

using namespace parlivo;
using namespace parlivo::host;

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Parlivo"));
  QApplication::setDesktopFileName(QStringLiteral("parlivo"));
  // The process lives on without windows; the status-bar item and later launches bring the
  // window back.
  QApplication::setQuitOnLastWindowClosed(false);

  SingleInstance instance;
  if (instance.claim() == SingleInstance::Role::HandedOver) return 0;
  QuitOnSignals signalsToQuit;

  // The engine outlives the window and the screens in it.
  QQmlEngine engine;
  MainWindow window;
  window.create();
  HostPlatform platform(&window, JsonPreferences::defaultPath());
  HostChannels channels;
  instance.onShowRequested([&platform] { platform.mainWindow().show(); });

  AppHost host;
  host.engine = &engine;
  host.window = &window;
  host.platform = &platform;
  startInterface(host, platform.mainWindow(), sinceStart);
  return app.exec();
}
