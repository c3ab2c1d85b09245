/*
 * Shows screenshots through the host's window or in-app dialogs, and holds the state behind the
 * in-app viewer. The gallery dialog yields the index of the picked tile, which goes with the full
 * path list to showScreenshotViewer(), so the viewer can step through the same shots. Both dialogs
 * open through openBox(), which also settles who owns the viewer's state. The context item is held
 * in a QPointer and tested again after an await, since it can be destroyed while the host or a
 * dialog is busy.
 */
#include "screenshots/screenshot_viewer.h"

#include <QDateTime>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>
#include <algorithm>
#include <memory>

#include "async/detach.h"
#include "dialogs/draggable_dialog.h"
#include "host_clients/host_call.h"

namespace parlivo {
namespace {

const QString kScreenshotChannel = QStringLiteral("orvelle/screenshot");
const QUrl kViewerBox(QStringLiteral("qrc:/qt/qml/Parlivo/ScreenshotViewerBox.qml"));
const QUrl kGalleryBox(QStringLiteral("qrc:/qt/qml/Parlivo/ScreenshotGalleryBox.qml"));
const QColor kViewerBarrier = QColor::fromRgbF(0, 0, 0, 0.84f);
const QColor kGalleryBarrier = QColor::fromRgbF(0, 0, 0, 0.55f);

constexpr int kGalleryEdge = 12;

// `count` must be at least 1, since std::clamp needs its lower bound not above the upper one. With
// 3 paths, index 7 becomes 2 and -4 becomes 0.
int clampIndex(int index, qsizetype count) { return int(std::clamp<qsizetype>(index, 0, count - 1)); }

// Opens `url` over `context`'s window and waits for its result; `owned` lives as long as the
// dialog (it is handed to the box as a property).
QCoro::Task<QVariant> openBox(QPointer<QQuickItem> context, QUrl url, QVariantMap properties, QColor barrier,
                              QObject* owned = nullptr) {
  // From here `owned` belongs to this function: a path that opens no dialog has to delete it, or
  // it would leak, having no parent yet.
  QQmlEngine* engine = context ? qmlEngine(context.data()) : nullptr;
  if (!engine) {
    delete owned;
    co_return QVariant();
  }
  DialogSession* session = nullptr;
  {
    // The component lives in this block only, so it is gone before the long wait for the result.
    QQmlComponent component(engine, url);
    session = openDraggableDialog(context.data(), &component, std::move(properties), barrier);
  }
  if (!session) {
    delete owned;
    co_return QVariant();
  }
  // From now on the session deletes it, so the QML bindings keep their object while the dialog is
  // there.
  if (owned) owned->setParent(session);
  auto result = session->result();
  co_return co_await std::move(result);
}

}  // namespace

// An offset of 3725000 ms without a capture time gives 62 minutes and 3725 % 60 = 5 seconds, so
// "62:05". A negative offset counts as 0.
QString screenshotTimeLabel(qint64 offsetMs, qint64 capturedAtMs) {
  if (capturedAtMs > 0)
    return QDateTime::fromMSecsSinceEpoch(capturedAtMs).toLocalTime().toString(QStringLiteral("HH:mm"));
  const qint64 totalSeconds = std::max<qint64>(0, offsetMs) / 1000;
  const qint64 minutes = std::max<qint64>(0, offsetMs) / 60'000;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
}

QCoro::Task<bool> showNativeScreenshotWindow(QStringList paths, int index) {
  if (paths.isEmpty()) co_return false;
  QVariantMap args;
  args.insert(QStringLiteral("paths"), paths);
  args.insert(QStringLiteral("index"), qint64(index));
  auto call = callHost(kScreenshotChannel, QStringLiteral("show"), args);
  const HostAnswer answer = co_await std::move(call);
  // A failed call and an answer that is not a bool both end as false, which makes the caller fall
  // back to the in-app dialog.
  if (!answer.ok) co_return false;
  co_return boolOf(answer.value).value_or(false);
}

QCoro::Task<> showScreenshotViewer(QPointer<QQuickItem> context, QString path, std::optional<QStringList> paths,
                                   int index) {
  const QStringList list = paths && !paths->isEmpty() ? *paths : QStringList{path};
  // Clamped before the host call, so the host and the in-app viewer start from the same valid
  // index.
  const int start = clampIndex(index, list.size());
  auto native = showNativeScreenshotWindow(list, start);
  if (co_await std::move(native)) co_return;
  if (!context) co_return;
  // Made without a parent: openBox() takes it over, whether or not the dialog opens.
  auto* state = new ScreenshotViewerState(list, start);
  QVariantMap properties{{QStringLiteral("viewer"), QVariant::fromValue(state)}};
  auto shown = openBox(context, kViewerBox, std::move(properties), kViewerBarrier, state);
  co_await std::move(shown);
}

QCoro::Task<> showScreenshotGallery(QPointer<QQuickItem> context, QList<ScreenshotShot> shots) {
  if (shots.isEmpty() || !context || !context->window()) co_return;
  QStringList paths;
  QVariantList tiles;
  for (const ScreenshotShot& shot : shots) {
    paths << shot.path;
    tiles << QVariantMap{{QStringLiteral("path"), shot.path},
                         {QStringLiteral("url"), QUrl::fromLocalFile(shot.path)},
                         {QStringLiteral("label"), shot.label}};
  }
  const QSize size = screenshotGallerySize(context->window()->size());
  QVariantMap properties{{QStringLiteral("shots"), tiles},
                         {QStringLiteral("boxWidth"), size.width()},
                         {QStringLiteral("boxHeight"), size.height()}};
  auto shown = openBox(context, kGalleryBox, std::move(properties), kGalleryBarrier);
  const QVariant picked = co_await std::move(shown);
  // An invalid or null result means the gallery closed without a pick; without the context there
  // is no window to open the viewer over.
  if (!picked.isValid() || picked.isNull() || !context) co_return;
  bool ok = false;
  const int index = picked.toInt(&ok);
  // The index comes back from QML as a loose value, so it is checked against the list before
  // `paths[index]`.
  if (!ok || index < 0 || index >= paths.size()) co_return;
  auto viewer = showScreenshotViewer(context, paths[index], paths, index);
  co_await std::move(viewer);
}

// A 1000 x 700 window gives 680 x 520, both at their upper limit. At a width of 200 the clamp
// raises 176 to 260 and the outer min brings it back to 176; below 24 the result is 0.
QSize screenshotGallerySize(QSizeF window) {
  const int w = int(window.width());
  const int h = int(window.height());
  // The box never reaches closer than 12 to an edge, also in the smallest window.
  const int width = std::max(0, std::min(std::clamp(w - 2 * kGalleryEdge, 260, 680), w - 2 * kGalleryEdge));
  const int height = std::max(0, std::min(std::clamp(h - 80, 260, 520), h - 2 * kGalleryEdge));
  return {width, height};
}

// --- the in-app viewer --------------------------------------------------------------------------

ScreenshotViewerState::ScreenshotViewerState(QStringList paths, int start, QObject* parent)
    : QObject(parent), paths_(paths.isEmpty() ? QStringList{QString()} : std::move(paths)) {
  // An empty list was replaced by one empty path above, so clampIndex() has a count of at least 1
  // and index_ stays valid.
  index_ = clampIndex(start, paths_.size());
}

QString ScreenshotViewerState::counter() const {
  if (!several()) return QString();
  return QStringLiteral("%1 / %2").arg(index_ + 1).arg(paths_.size());
}

QString ScreenshotViewerState::hint() const {
  return several() ? QStringLiteral("← → 切换 · 滚轮缩放 · 点击空白处或 Esc 关闭")
                   : QStringLiteral("滚轮缩放 · 点击空白处或 Esc 关闭");
}

void ScreenshotViewerState::_move(int step) {
  if (!several()) return;
  const int count = int(paths_.size());
  // In C++ the remainder keeps the sign of the dividend, hence the added count: from index 0 of 3,
  // step -1 gives -1, then 2, the last image.
  index_ = ((index_ + step) % count + count) % count;
  emit indexChanged();
}

// The arrows are consumed even with a single path, where _move() changes nothing. Escape only
// emits the request; closing is up to whoever listens.
bool ScreenshotViewerState::_onKey(int key) {
  switch (key) {
    case Qt::Key_Left:
      _move(-1);
      return true;
    case Qt::Key_Right:
      _move(+1);
      return true;
    case Qt::Key_Escape:
      emit closeRequested();
      return true;
    default:
      return false;
  }
}

double ScreenshotViewerState::clampZoom(double zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

// --- QML ------------------------------------------------------------------------------------

void ScreenshotService::showGallery(QQuickItem* context, const QVariantList& shots) {
  QList<ScreenshotShot> list;
  for (const QVariant& v : shots) {
    // A missing key gives an empty string, so an incomplete entry still takes its place and the
    // indexes keep matching the given order.
    const QVariantMap m = v.toMap();
    list << ScreenshotShot{m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("label")).toString()};
  }
  // QML does not wait for the gallery; the QPointer lets the coroutine notice when the item has
  // gone.
  detach(showScreenshotGallery(QPointer<QQuickItem>(context), list), "screenshot gallery");
}

}  // namespace parlivo
