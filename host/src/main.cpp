// parlivo: the process, the main window, the platform services and the method channels; then
// the interface's entry runs in the window.
#include <QApplication>
#include <QQuickWindow>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "channels/host_channels.h"
#include "interface_start.h"
#include "parlivo/log.h"
#include "platform/host_platform.h"
#include "process/quit_on_signals.h"
#include "process/single_instance.h"
#include "window/interface_font.h"
#include "window/main_window.h"
#include "window/render_loop.h"

using namespace parlivo;
using namespace parlivo::host;

namespace {

// The window-system services (hot keys, click-through) are X11's: on a desktop that offers X11
// the program runs there, unless the user chose a platform.
std::vector<char*> withPlatform(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  for (int i = 1; i < argc; ++i) chosen = chosen || std::strcmp(argv[i], "-platform") == 0;
  static char option[] = "-platform";
  static char xcb[] = "xcb";
  if (!chosen && !qEnvironmentVariableIsEmpty("DISPLAY")) args.insert(args.begin() + 1, {option, xcb});
  args.push_back(nullptr);
  return args;
}

// Qt's own messages go out as whole lines too, like every other line of the program.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  parlivo::logLine(qFormatLogMessage(type, context, message));
}

// The whole program; everything it made is gone when it returns.
int run(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  qInstallMessageHandler(logQtMessage);
  renderOnTheGuiThreadWithoutAGraphicsDevice();
  oneRasteriserThreadWithoutAGraphicsDevice();
  std::vector<char*> args = withPlatform(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  QApplication app(count, args.data());
  QApplication::setApplicationName(QStringLiteral("Parlivo"));
  QApplication::setDesktopFileName(QStringLiteral("parlivo"));
  // The process lives on without windows; the status-bar item and later launches bring the
  // window back.
  QApplication::setQuitOnLastWindowClosed(false);
  // Text drawn by the font rasteriser, hinted, as the desktop's other programs draw it; it also
  // spares the first frame the distance-field glyph caches.
  QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);

  SingleInstance instance;
  if (instance.claim() == SingleInstance::Role::HandedOver) return 0;
  // The interface's font is looked up while the window and the graphics driver load.
  InterfaceFontLookup font;
  QuitOnSignals signalsToQuit;
  // The session bus (the appearance, the status item, notifications) is connected to while the
  // window and the interface load: without a bus, libdbus starts one and waits for it.
  std::jthread sessionBus([] { QDBusConnection::sessionBus(); });

  // The engine outlives the window and the screens in it.
  QQmlEngine engine;
  MainWindow window;
  window.create();
  HostPlatform platform(&window, JsonPreferences::defaultPath());
  HostChannels channels(platform.preferences(), &window);
  channels.statusBar().installAfterFirstFrame(&window);
  platform.hostLifecycle().setStatusBar(&channels.statusBar());
  instance.onShowRequested([&platform] { platform.mainWindow().show(); });

  font.apply();

  AppHost host;
  host.engine = &engine;
  host.window = &window;
  host.platform = &platform;
  startInterface(host, platform.mainWindow(), sinceStart);
  const int status = app.exec();
  // The screens in the window use the platform's services until they are gone: they go first.
  qDeleteAll(window.contentItem()->childItems());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  // The process ends here, without the exit handlers: a core thread may still be inside a
  // library the core opened (a diarizer loading the speaker model, or on its last audio),
  // whose static objects the handlers would destroy under it. The lines are stored by now.
  // The leak check runs first, as it would at exit.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
