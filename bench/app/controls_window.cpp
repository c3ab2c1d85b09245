// The second reference of the start-up benchmark: the bare window of bare_quick_window.cpp with
// Qt Quick Controls (Basic style) loaded and one line of Chinese text drawn, its QML compiled
// ahead of time like parlivo's, in the font parlivo's interface has. It reports its first frame
// the way parlivo does.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <cstdio>

#include "reference_window.h"
#include "window/interface_font.h"

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QGuiApplication app(argc, argv);
  parlivo::host::useSimplifiedChineseFont();
  QQmlEngine engine;
  QQuickWindow window;
  QQuickItem* item = parlivo::bench::loadReferenceWindow(engine, window, "qrc:/qt/qml/ControlsWindow/ControlsWindow.qml", "controls");
  if (!item) return 1;

  bool reported = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "[controls] first frame after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
    std::fflush(stderr);
  });
  window.show();
  return app.exec();
}
