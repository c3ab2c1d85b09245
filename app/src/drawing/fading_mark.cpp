#include "drawing/fading_mark.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QThread>
#include <cmath>

#include "drawing/mark_image.h"
#include "drawing/mark_ticker.h"
#include "drawing/window_pixels.h"

namespace parlivo {

namespace fading_mark {

// What the mark and its nodes share. The scene graph makes and deletes the nodes; everything here
// is touched while the scene graph synchronises or draws, on the thread that draws, which is the
// GUI thread whenever pixels are read.
struct Link {
  QSGOpacityNode* opacity = nullptr;
  QSGImageNode* image = nullptr;
  // Set before a frame is drawn: the pixels to read under the mark (window device pixels, top
  // left origin) and the framebuffer's height; read while it is drawn.
  QRect readRect;
  int framebufferHeight = 0;
  bool readWanted = false;
  // The last frame showed `under` still lies there: this frame takes it as it is, without a read,
  // which would make the software rasteriser draw the frame in pieces.
  bool reuse = false;
  bool read = false;
  QImage under;
  QRect underRect;  // where and in what framebuffer height `under` was read
  int underHeight = 0;
};

}  // namespace fading_mark

namespace {

using fading_mark::Link;

// The window's default framebuffer is bound: not a layer's or an effect's texture.
bool drawingIntoTheWindow(QOpenGLContext* context) {
  GLint bound = -1;
  context->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  return bound == GLint(context->defaultFramebufferObject());
}

// The pixels of `rect` (window device pixels, top left origin) of the bound framebuffer.
QImage readPixels(QOpenGLContext* context, QRect rect, int framebufferHeight) {
  QImage rows(rect.size(), QImage::Format_RGBA8888_Premultiplied);
  QOpenGLFunctions* gl = context->functions();
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl->glReadPixels(rect.x(), framebufferHeight - rect.y() - rect.height(), rect.width(), rect.height(), GL_RGBA,
                   GL_UNSIGNED_BYTE, rows.bits());
  // OpenGL's rows run bottom up.
  return rows.mirrored().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Drawn before the mark: reads what the frame has drawn under it so far.
class ReadUnderNode final : public QSGRenderNode {
 public:
  explicit ReadUnderNode(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  void render(const RenderState*) override {
    Link& link = *link_;
    link.read = false;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!link.readWanted || link.readRect.isEmpty() || !context || !drawingIntoTheWindow(context)) return;
    if (!link.reuse) {
      link.under = readPixels(context, link.readRect, link.framebufferHeight);
      link.underRect = link.readRect;
      link.underHeight = link.framebufferHeight;
    }
    link.read = true;
  }
  StateFlags changedStates() const override { return {}; }
  RenderingFlags flags() const override { return {}; }

 private:
  std::shared_ptr<Link> link_;
};

// The mark's node: the read, then the mark's picture under its opacity.
class MarkNode final : public QSGNode {
 public:
  explicit MarkNode(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~MarkNode() override {
    link_->opacity = nullptr;
    link_->image = nullptr;
  }

 private:
  std::shared_ptr<Link> link_;
};

constexpr int kSameTolerance = 3;     // the blending's rounding
constexpr int kVisibleDifference = 12;  // a mark that changes its pixels by less is too faint to check

}  // namespace

FadingMark::FadingMark(QQuickItem* parent) : QQuickItem(parent), link_(std::make_shared<Link>()) {
  setFlag(ItemHasContents);
  connect(this, &QQuickItem::visibleChanged, this, &FadingMark::restartTicks);
}

FadingMark::~FadingMark() {
  if (ticking_ && window_) MarkTicker::of(window_).leave(this);
  QObject::disconnect(syncHook_);
  QObject::disconnect(renderHook_);
}

void FadingMark::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  update();
}

void FadingMark::setRadius(qreal radius) {
  if (qFuzzyCompare(radius_, radius)) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void FadingMark::setFadeFrom(qreal value) {
  if (qFuzzyCompare(cycle_.from, value)) return;
  cycle_.from = value;
  if (between_ != Between::Possible) setOpacity(opacityNow());
  emit fadeChanged();
  update();
}

void FadingMark::setFadeTo(qreal value) {
  if (qFuzzyCompare(cycle_.to, value)) return;
  cycle_.to = value;
  emit fadeChanged();
  update();
}

void FadingMark::setFadeMs(int ms) {
  if (cycle_.eachWayMs == ms) return;
  cycle_.eachWayMs = ms;
  emit fadeChanged();
}

void FadingMark::setEasing(int type) {
  if (int(cycle_.easing) == type) return;
  cycle_.easing = QEasingCurve::Type(type);
  emit fadeChanged();
}

void FadingMark::setRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  if (running_) since_.start();
  if (between_ != Between::Possible) setOpacity(opacityNow());
  restartTicks();
  emit runningChanged();
  update();
}

double FadingMark::opacityNow() const {
  return running_ && since_.isValid() ? cycle_.opacityAt(since_.elapsed()) : cycle_.from;
}

void FadingMark::restartTicks() {
  const bool wanted = running_ && isVisible() && window_;
  if (wanted == ticking_) return;
  ticking_ = wanted;
  if (ticking_)
    MarkTicker::of(window_).join(this);
  else if (window_)
    MarkTicker::of(window_).leave(this);
  if (!ticking_) setDrawsBetweenFrames(false);
}

void FadingMark::setDrawsBetweenFrames(bool on) {
  if (drawsBetweenFrames_ == on) return;
  drawsBetweenFrames_ = on;
  emit drawsBetweenFramesChanged();
}

void FadingMark::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) attachTo(value.window);
  QQuickItem::itemChange(change, value);
}

void FadingMark::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

void FadingMark::attachTo(QQuickWindow* window) {
  if (window == window_) return;
  if (ticking_ && window_) MarkTicker::of(window_).leave(this);
  ticking_ = false;
  QObject::disconnect(syncHook_);
  QObject::disconnect(renderHook_);
  window_ = window;
  between_ = Between::Unknown;
  pixels_ = nullptr;
  seen_ = Seen::Unknown;
  underConfirmed_ = false;
  image_ = QImage();
  lastWritten_ = QImage();
  // The nodes go with the old window's scene graph.
  link_->opacity = nullptr;
  link_->image = nullptr;
  link_->readWanted = false;
  if (window_) {
    syncHook_ = connect(window_, &QQuickWindow::afterSynchronizing, this, &FadingMark::afterSynchronizing,
                        Qt::DirectConnection);
    renderHook_ =
        connect(window_, &QQuickWindow::afterRendering, this, &FadingMark::afterRendering, Qt::DirectConnection);
  }
  restartTicks();
}

QSGNode* FadingMark::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (old) {
    syncNodes();
    return old;
  }
  // Decided once per window, while its scene graph runs: pixels are read and written only when
  // the window draws with OpenGL on this (the GUI) thread and the window system takes them.
  if (between_ == Between::Unknown && window_) {
    const bool openGl = window_->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    const bool here = QThread::currentThread() == thread();
    pixels_ = openGl && here ? WindowPixels::of(window_) : nullptr;
    between_ = pixels_ ? Between::Possible : Between::Impossible;
  }
  auto* root = new MarkNode(link_);
  if (between_ == Between::Possible) root->appendChildNode(new ReadUnderNode(link_));
  auto* opacity = new QSGOpacityNode;
  QSGImageNode* image = window_->createImageNode();
  image->setFiltering(QSGTexture::Nearest);
  image->setOwnsTexture(true);
  opacity->appendChildNode(image);
  root->appendChildNode(opacity);
  link_->opacity = opacity;
  link_->image = image;
  image_ = QImage();  // a new picture for the new node
  syncNodes();
  return root;
}

// The mark's picture at the window's scale, made again when its size, colour or corners change;
// a transparent pixel while it has no size (a node never goes without a texture).
void FadingMark::refreshImage(qreal dpr) {
  const QSizeF deviceSize = size() * dpr;
  if (!image_.isNull() && imageSize_ == deviceSize && imageColor_ == color_ && imageRadius_ == radius_ * dpr) return;
  imageSize_ = deviceSize;
  imageColor_ = color_;
  imageRadius_ = radius_ * dpr;
  if (deviceSize.isEmpty()) {
    image_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
  } else {
    image_ = markImage(imageSize_, imageRadius_, imageColor_);
  }
  link_->image->setTexture(window_->createTextureFromImage(image_));
}

// Each frame of a window whose pixels the mark reads and writes, once the items are synchronised:
// the nodes as of this moment, though the mark asked for no frame. (Elsewhere the mark asks for
// its frames and its nodes follow in updatePaintNode.)
void FadingMark::afterSynchronizing() {
  if (between_ == Between::Possible) syncNodes();
}

// The mark's opacity of this moment, its picture on whole device pixels, and where to read
// under it.
void FadingMark::syncNodes() {
  Link& link = *link_;
  link.readWanted = false;
  link.read = false;
  if (!link.opacity || !link.image || !window_) return;
  frameOpacity_ = opacityNow();
  // Elsewhere the item's own opacity fades, as any item's does (Qt's software renderer draws a
  // changed opacity node below an item at the wrong place).
  link.opacity->setOpacity(between_ == Between::Possible ? frameOpacity_ : 1.0);

  const qreal dpr = window_->effectiveDevicePixelRatio();
  const QSizeF deviceSize = size() * dpr;
  refreshImage(dpr);
  if (deviceSize.isEmpty()) {
    link.image->setRect(QRectF());
    visibleRect_ = QRect();
    return;
  }
  const QPointF origin = mapToScene(QPointF(0, 0));
  const auto near = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6; };
  const bool transformed = !near(mapToScene(QPointF(100, 0)) - origin, QPointF(100, 0)) ||
                           !near(mapToScene(QPointF(0, 100)) - origin, QPointF(0, 100));
  const QPoint snapped(int(std::lround(origin.x() * dpr)), int(std::lround(origin.y() * dpr)));
  link.image->setRect(QRectF((QPointF(snapped) - origin * dpr) / dpr, QSizeF(image_.size()) / dpr));
  deviceRect_ = QRect(snapped, image_.size());

  // The part left by the clipping items above it, and the opacity they give it.
  QRect visible = deviceRect_ & QRect(QPoint(0, 0), (QSizeF(window_->size()) * dpr).toSize());
  double inherited = 1;
  for (const QQuickItem* p = parentItem(); p; p = p->parentItem()) {
    inherited *= p->opacity();
    if (!p->clip()) continue;
    const QRectF clip = p->mapRectToScene(p->clipRect());
    // Whole pixels only: a pixel the clip cuts through is left to the frames.
    visible &= QRect(QPoint(int(std::ceil(clip.left() * dpr - 1e-6)), int(std::ceil(clip.top() * dpr - 1e-6))),
                     QPoint(int(std::floor(clip.right() * dpr + 1e-6)) - 1,
                            int(std::floor(clip.bottom() * dpr + 1e-6)) - 1));
  }
  visibleRect_ = visible;
  inheritedOpacity_ = inherited;
  link.readRect = visible;
  link.framebufferHeight = int(std::lround(window_->height() * dpr));
  link.readWanted = between_ == Between::Possible && running_ && !transformed && !visible.isEmpty() && inherited > 0;
  link.reuse = link.readWanted && underConfirmed_ && !link.under.isNull() && link.underRect == link.readRect &&
               link.underHeight == link.framebufferHeight;
}

QImage FadingMark::expectedOver(const QImage& under, double opacity) const {
  return markOver(under, visiblePart_, opacity);
}

// Once the frame is drawn: whether the mark came out as drawn, with nothing over it.
void FadingMark::afterRendering() {
  if (between_ != Between::Possible) return;
  Link& link = *link_;
  underConfirmed_ = false;
  if (!link.read || !window_) {
    lastWritten_ = QImage();
    return;
  }
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (!context) return;
  visiblePart_ = image_.copy(visibleRect_.translated(-deviceRect_.topLeft()));
  window_->beginExternalCommands();
  context->functions()->glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
  const QImage drawn = readPixels(context, link.readRect, link.framebufferHeight);
  window_->endExternalCommands();
  const double opacity = frameOpacity_ * inheritedOpacity_;
  const QImage expected = expectedOver(link.under, opacity);
  if (!samePixels(drawn, expected, kSameTolerance)) {
    seen_ = Seen::Covered;
  } else if (!samePixels(expected, link.under, kVisibleDifference)) {
    seen_ = Seen::Clear;
    // What shows through the mark is what lay under it: the next frame may take it again.
    underConfirmed_ = true;
  }
  // Too faint to tell: as before (a cover that differs from what is under it shows above).
  lastWritten_ = drawn;
}

FadingMark::Tick FadingMark::tick() {
  if (!running_ || !window_ || !isVisible()) return Tick::Nothing;
  if (between_ != Between::Possible) {
    setOpacity(opacityNow());
    return Tick::Nothing;
  }
  if (opacity() != 1.0) setOpacity(1.0);
  if (visibleRect_.isEmpty() || inheritedOpacity_ <= 0) return Tick::Nothing;
  const bool canWrite = between_ == Between::Possible && pixels_ && seen_ != Seen::Covered && link_->read &&
                        !link_->under.isNull() && !lastWritten_.isNull();
  setDrawsBetweenFrames(canWrite);
  if (!canWrite) return Tick::WantsFrame;
  const QImage out = expectedOver(link_->under, opacityNow() * inheritedOpacity_);
  if (out == lastWritten_) return Tick::Nothing;
  pixels_->write(visibleRect_.topLeft(), out);
  lastWritten_ = out;
  return Tick::Wrote;
}

}  // namespace parlivo
