// The second reference of the start-up benchmark: the bare window of bare_quick_window.cpp with
// Qt Quick Controls (Basic style) loaded and one line of Chinese text drawn, its QML compiled
// ahead of time like parlivo's, in the font parlivo's interface has. It reports its first frame
// the way parlivo does.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <cstdio>

#include "window/interface_font.h"

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QGuiApplication app(argc, argv);
  parlivo::host::useSimplifiedChineseFont();
  QQmlEngine engine;
  QQuickWindow window;
  QSurfaceFormat format = window.requestedFormat();
  format.setAlphaBufferSize(8);
  window.setFormat(format);
  window.setColor(Qt::transparent);
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.resize(400, 720);

  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/ControlsWindow/ControlsWindow.qml")));
  auto* item = qobject_cast<QQuickItem*>(component.create());
  if (!item) {
    std::fprintf(stderr, "[controls] %s\n", qPrintable(component.errorString()));
    return 1;
  }
  item->setParent(&window);
  item->setParentItem(window.contentItem());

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
