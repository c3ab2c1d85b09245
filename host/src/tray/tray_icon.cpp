/*
 * Supplies icons that are painted on demand from one shared logo renderer. TrayIcon loads the
 * picture once; each icon gets an engine holding a reference to the renderer, so it can outlive
 * the TrayIcon. The alert state is fixed per engine, so changing it means asking for another icon.
 */
#include "tray/tray_icon.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace parlivo::host {
namespace {

// Paints at the size of the rectangle it is given, so the mark is sharp at every tray size.
class TrayIconEngine final : public QIconEngine {
 public:
  TrayIconEngine(std::shared_ptr<QSvgRenderer> logo, bool alert) : logo_(std::move(logo)), alert_(alert) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    // Centres the largest square: a 32x22 rectangle gives side 22, moved 5 to the right.
    const QRectF square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    if (logo_) {
      logo_->render(painter, square);
    } else {
      QFont font;
      font.setBold(true);
      // Half the side, so 22 gives 11 pixels; side 1 would give 0, which is no valid font size.
      font.setPixelSize(std::max(1, static_cast<int>(side * 0.5)));
      painter->setFont(font);
      painter->setPen(QColor::fromRgba(TrayIcon::kAccent));
      painter->drawText(square, Qt::AlignCenter, QStringLiteral("CC"));
    }
    if (alert_) {
      const qreal d = side * 0.44;
      const QRectF dot(square.right() - d, square.top(), d, d);
      // The outline grows with the icon, from 1 pixel up to side 22 to about 2.9 at 64. Half of it
      // lies outside the ellipse, so the 0.5 inset keeps a 1-pixel outline within the square.
      painter->setPen(QPen(Qt::white, std::max<qreal>(1.0, side / 22.0)));
      painter->setBrush(QColor::fromRgba(TrayIcon::kAlertRed));
      painter->drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new pixmap has undefined content, which would show around the logo.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
  }

  QIconEngine* clone() const override { return new TrayIconEngine(logo_, alert_); }
  QString key() const override { return QStringLiteral("parlivo-tray"); }

 private:
  std::shared_ptr<QSvgRenderer> logo_;
  bool alert_;
};

}  // namespace

TrayIcon::TrayIcon(const QString& picture) {
  auto renderer = std::make_shared<QSvgRenderer>(picture);
  // An invalid picture leaves logo_ null, and paint() takes that as the sign to draw the letters.
  if (renderer->isValid()) logo_ = std::move(renderer);
}

bool TrayIcon::hasLogo() const { return logo_ != nullptr; }

// The QIcon takes ownership of the engine.
QIcon TrayIcon::icon(bool alert) const { return QIcon(new TrayIconEngine(logo_, alert)); }

}  // namespace parlivo::host
