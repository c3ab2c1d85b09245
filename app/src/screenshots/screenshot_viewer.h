// The screenshots of a meeting, one at a time (the viewer) or as a grid (the gallery). The
// viewer asks the host's own window first ("show" on "orvelle/screenshot") and opens the in-app
// dialog (ScreenshotViewerBox.qml over a black barrier at 84 %) only when the host did not show
// it. The gallery (ScreenshotGalleryBox.qml) is a draggable dialog; a tile closes it and opens
// the viewer.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <optional>

#include "screenshots/screenshot_shot.h"

namespace parlivo {

// "HH:mm" of the capture time (epoch ms) when it is above 0, else the session offset as
// minutes (at least two digits, not wrapped) and seconds.
QString screenshotTimeLabel(qint64 offsetMs, qint64 capturedAtMs);

// Whether the host showed its viewer; false for an empty list, a null answer or any failure.
QCoro::Task<bool> showNativeScreenshotWindow(QStringList paths, int index);

// Shows `path` (one of `paths`, at `index`; none or empty: the path alone). Completes when the
// host's window is shown or the in-app dialog is closed; nothing opens once `context` is gone.
QCoro::Task<> showScreenshotViewer(QPointer<QQuickItem> context, QString path, std::optional<QStringList> paths,
                                   int index);

// Shows the gallery; completes when it closes (at once for an empty list). A tap on a tile
// closes it and shows that shot in the viewer.
QCoro::Task<> showScreenshotGallery(QPointer<QQuickItem> context, QList<ScreenshotShot> shots);

// The gallery's box for a window of that logical size: width clamp(w − 24, 260, 680) and height
// clamp(h − 80, 260, 520), each kept 12 from the window's edges.
QSize screenshotGallerySize(QSizeF window);

// The in-app viewer's state: the paths (never empty), the shown index and the zoom.
class ScreenshotViewerState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by showScreenshotViewer")
  Q_PROPERTY(QStringList paths READ paths CONSTANT)
  Q_PROPERTY(int index READ index NOTIFY indexChanged)
  Q_PROPERTY(QString path READ _path NOTIFY indexChanged)
  Q_PROPERTY(QUrl url READ url NOTIFY indexChanged)
  Q_PROPERTY(bool several READ several CONSTANT)
  Q_PROPERTY(QString counter READ counter NOTIFY indexChanged)
  Q_PROPERTY(QString hint READ hint CONSTANT)

 public:
  static constexpr double kMinZoom = 0.6;
  static constexpr double kMaxZoom = 6.0;

  // `paths` must not be empty; `start` is clamped into it.
  ScreenshotViewerState(QStringList paths, int start, QObject* parent = nullptr);

  const QStringList& paths() const { return paths_; }
  int index() const { return index_; }
  QString _path() const { return paths_.value(index_); }
  QUrl url() const { return QUrl::fromLocalFile(_path()); }
  bool several() const { return paths_.size() > 1; }
  // "2 / 3" with several paths, else empty.
  QString counter() const;
  QString hint() const;

  // Steps with wrap-around; nothing with one path.
  Q_INVOKABLE void _move(int step);
  // Left, right and Escape are consumed (Escape closes: `closeRequested`); other keys are not.
  Q_INVOKABLE bool _onKey(int key);
  Q_INVOKABLE static double clampZoom(double zoom);

 signals:
  void indexChanged();
  void closeRequested();

 private:
  QStringList paths_;
  int index_ = 0;
};

// QML's way to the gallery (whose pictures open the viewer) and the screenshots' time labels.
class ScreenshotService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // `shots`: [{path, label}] in order.
  Q_INVOKABLE void showGallery(QQuickItem* context, const QVariantList& shots);
  Q_INVOKABLE QString timeLabel(double offsetMs, double capturedAtMs) const {
    return screenshotTimeLabel(qint64(offsetMs), qint64(capturedAtMs));
  }
};

}  // namespace parlivo
