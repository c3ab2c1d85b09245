/*
 * Keeps a list of image paths and an index into it, and shows the current image in a single window
 * that is built once and reused. show() and step() both set index_ first and then call
 * loadCurrent(), which reads it; when that fails they put the old state back. Once an image is
 * loaded, fitImage() adapts it to the view. An event filter on the application and on the window
 * handles the keys, stores the frame on move, resize and close, and fits the image again after a
 * resize.
 */
#include "viewer/screenshot_window_controller.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "viewer/screenshot_frame.h"
#include "viewer/screenshot_view.h"

namespace parlivo::host {
namespace {

QString titleFor(int index, qsizetype count) {
  // A single image gets the bare title; index 0 of 3 gives "截图 1 / 3".
  if (count < 2) return QStringLiteral("截图");
  return QStringLiteral("截图 %1 / %2").arg(index + 1).arg(count);
}

}  // namespace

ScreenshotWindowController::ScreenshotWindowController(Preferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

ScreenshotWindowController::~ScreenshotWindowController() {
  // qApp is null when the application object is already gone.
  if (qApp) qApp->removeEventFilter(this);
}

QWidget* ScreenshotWindowController::window() const { return window_.get(); }

bool ScreenshotWindowController::show(const QStringList& paths, qint64 index) {
  if (paths.isEmpty()) return false;
  // Kept until the new image has loaded, so that a failed "show" leaves the viewer as it was.
  const QStringList previousPaths = paths_;
  const int previousIndex = index_;
  paths_ = paths;
  // Clamped as 64 bits before the narrowing, so a huge index cannot wrap around: with 3 paths, 7
  // becomes 2 and -1 becomes 0.
  index_ = static_cast<int>(std::clamp<qint64>(index, 0, paths.size() - 1));
  // Has to come before loadCurrent(), which fails without a window.
  if (!window_) buildWindow();
  if (!loadCurrent()) {
    paths_ = previousPaths;
    index_ = previousIndex;
    return false;
  }
  // Only the first successful show places the window; later ones leave it where the user put it.
  if (!restoredFrame_) {
    restoredFrame_ = true;
    if (const auto frame = savedFrame()) {
      window_->setGeometry(*frame);
    } else {
      const std::optional<QSize> image = view_->hasImage() ? std::optional(view_->imageSize()) : std::nullopt;
      window_->resize(defaultFrame(image));
      const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        const QRect visible = screen->availableGeometry();
        window_->move(visible.x() + (visible.width() - window_->width()) / 2,
                      visible.y() + (visible.height() - window_->height()) / 2);
      }
    }
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  // Fitted after show(), when the layout has given the view its real size.
  fitImage();
  return true;
}

void ScreenshotWindowController::step(int d) {
  const int count = static_cast<int>(paths_.size());
  if (count < 2) return;
  const int start = index_;
  // An image that cannot be loaded is passed over; when none loads, the viewer stays where it was.
  for (int tries = 1; tries < count; ++tries) {
    // The remainder of a negative number is negative in C++, hence the second step: from 0 by -1
    // with 3 paths, -1 + 3 = 2.
    index_ = ((start + d * tries) % count + count) % count;
    if (loadCurrent()) {
      fitImage();
      return;
    }
  }
  index_ = start;
}

void ScreenshotWindowController::buildWindow() {
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  // Closing the viewer must not count as closing the last window, which could end the application.
  window->setAttribute(Qt::WA_QuitOnClose, false);
  window->setWindowTitle(QStringLiteral("截图"));
  window->setMinimumSize(kMinimumSize);
  window->setGeometry(QRect(QPoint(0, 0), kInitialSize));
  QPalette black = window->palette();
  black.setColor(QPalette::Window, Qt::black);
  window->setPalette(black);
  window->setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Owned by the window as its child; view_ is a plain pointer that is valid as long as window_
  // lives.
  view_ = new ScreenshotView(window.get());
  layout->addWidget(view_);

  window->installEventFilter(this);
  window_ = std::move(window);
  // The key monitor: every key press of the application passes here first.
  qApp->installEventFilter(this);
}

bool ScreenshotWindowController::loadCurrent() {
  if (!window_ || index_ < 0 || index_ >= paths_.size()) return false;
  QImageReader reader(paths_.at(index_));
  // Applies the orientation stored in the file, so that a photo taken sideways stands upright.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  // Leaves before the view, the document or the title is touched, so callers only have to restore
  // index_ and paths_.
  if (image.isNull()) return false;
  view_->setImage(QPixmap::fromImage(image));
  const QSizeF content = view_->contentSize();
  // A view without a usable size yet takes the image's own size as its document; fitImage()
  // replaces it later.
  if (content.width() > 1 && content.height() > 1)
    view_->setDocumentSize(content);
  else if (image.width() > 1 && image.height() > 1)
    view_->setDocumentSize(image.size());
  window_->setWindowTitle(titleFor(index_, paths_.size()));
  return true;
}

void ScreenshotWindowController::fitImage() {
  if (!view_ || !view_->hasImage()) return;
  const QSizeF content = view_->contentSize();
  if (content.width() > 1 && content.height() > 1) view_->fit();
}

void ScreenshotWindowController::saveFrame() {
  // geometry() leaves out the window manager's decoration, as does setGeometry(), which puts the
  // frame back, so the window does not creep from one run to the next.
  if (window_) preferences_.setValue(kFrameKey, screenshot_frame::frameText(QRectF(window_->geometry())));
}

std::optional<QRect> ScreenshotWindowController::savedFrame() const {
  const std::optional<QString> text = preferences_.stringValue(kFrameKey);
  if (!text) return std::nullopt;
  QList<QRectF> visible;
  for (const QScreen* screen : QGuiApplication::screens()) visible << QRectF(screen->availableGeometry());
  // Text without numbers parses to sides of 0, which fittedFrame() refuses, so the window gets its
  // default place.
  const auto frame = screenshot_frame::fittedFrame(screenshot_frame::parseFrameText(*text), visible);
  if (!frame) return std::nullopt;
  return frame->toRect();
}

QSize ScreenshotWindowController::defaultFrame(std::optional<QSize> image) const {
  const QScreen* screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  std::optional<QRectF> visible;
  if (screen) visible = QRectF(screen->availableGeometry());
  return screenshot_frame::defaultContentSize(image ? std::optional<QSizeF>(QSizeF(*image)) : std::nullopt, visible);
}

bool ScreenshotWindowController::handleKey(QObject* receiver, int key) {
  // The filter sees the events of every object in the application. The widget test makes the cast
  // valid and passes over receivers that are not widgets; keys meant for other windows are left
  // alone.
  if (!window_ || !receiver->isWidgetType() || static_cast<QWidget*>(receiver)->window() != window_.get() ||
      !window_->isActiveWindow())
    return false;
  switch (key) {
    case Qt::Key_Escape:
      window_->hide();
      return true;
    case Qt::Key_Right:
      step(+1);
      return true;
    case Qt::Key_Left:
      step(-1);
      return true;
    default:
      return false;
  }
}

bool ScreenshotWindowController::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      // A handled key ends here and does not reach its receiver; other keys go on to it.
      return handleKey(watched, static_cast<QKeyEvent*>(event)->key());
    case QEvent::Move:
      if (watched == window_.get()) saveFrame();
      break;
    case QEvent::Resize:
      if (watched == window_.get()) {
        saveFrame();
        // Once the layout has followed, the whole image shows again.
        QTimer::singleShot(0, this, [this] { fitImage(); });
      }
      break;
    case QEvent::Close:
      if (watched == window_.get()) saveFrame();  // the close itself hides the window
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace parlivo::host
