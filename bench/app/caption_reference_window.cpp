// The reference of the caption benchmark: a Qt Quick Controls window of the panel's size and
// translucency, drawn the way parlivo draws (same render loop, same font), with a ListView of
// wrapped Chinese caption lines. Each line on standard input is a caption update: "P <text>" a
// partial (the sentence so far), "F <text>" its final.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include "reference_window.h"
#include "window/interface_font.h"
#include "window/render_loop.h"

int main(int argc, char** argv) {
  parlivo::host::renderOnTheGuiThreadWithoutAGraphicsDevice();
  QGuiApplication app(argc, argv);
  QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
  parlivo::host::useSimplifiedChineseFont();
  QQmlEngine engine;
  QQuickWindow window;
  QQuickItem* item = parlivo::bench::loadReferenceWindow(engine, window, "qrc:/qt/qml/CaptionReference/CaptionReferenceWindow.qml", "reference");
  if (!item) return 1;

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buf, n);
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      if (line.size() < 2) continue;
      const char* method = line.startsWith("F ") ? "finalLine" : "partialLine";
      QMetaObject::invokeMethod(item, method, Q_ARG(QVariant, QString::fromUtf8(line.mid(2))));
    }
  });
  bool reported = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (std::exchange(reported, true)) return;
    std::fprintf(stderr, "[reference] first frame\n");
    std::fflush(stderr);
  });
  window.show();
  return app.exec();
}
