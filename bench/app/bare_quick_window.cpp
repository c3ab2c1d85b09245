// The reference of the start-up benchmark: the barest Qt Quick program, one empty translucent
// frameless window of the main window's size. It reports its first frame the way parlivo does.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <cstdio>

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QGuiApplication app(argc, argv);
  QQuickWindow window;
  QSurfaceFormat format = window.requestedFormat();
  format.setAlphaBufferSize(8);
  window.setFormat(format);
  window.setColor(Qt::transparent);
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.resize(400, 720);
  bool reported = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "[bare] first frame after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
    std::fflush(stderr);
  });
  window.show();
  return app.exec();
}
