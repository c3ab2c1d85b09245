// parlivo: creates the process, the main window and the platform services, then runs the
// interface's entry in the window.
#include <QApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include "common/log.h"
#include "parlivo/app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickWindow window;
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.setColor(Qt::transparent);
  window.resize(400, 720);
  QQmlEngine engine;
  parlivo::AppHost host;
  host.engine = &engine;
  host.window = &window;
  auto started = parlivo::appMain(host);
  window.show();
  return app.exec();
}
