/*
 * Computes the orb's look from its flags and breath, and paints the orbiting dots, the bars and
 * the glow. The setters drop unchanged values, then store, signal and, in the painted items,
 * schedule a repaint, so an animation may write them freely. The painting reads only the stored
 * values, and the geometry comes from static functions of an index and a progress value, which
 * gives the same picture for the same input.
 */
#include "window_modes/mini_orb.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "theme/tokens.h"

namespace parlivo {
namespace {

constexpr qreal kTau = 6.2831853;
// Turns per unit of t; the negative factor sends the middle dot round the opposite way. This and
// the tables below are indexed by dot or bar, 0 to 2.
constexpr qreal kSpeed[3] = {1.0, -0.65, 1.45};
constexpr qreal kPhase[3] = {0.0, 2.1, 4.3};
constexpr qreal kRadius[3] = {33, 37, 30};
constexpr qreal kBase[3] = {8, 15, 11};
constexpr qreal kAmplitude[3] = {3.5, 4.5, 4.0};
constexpr qreal kOffset[3] = {0.0, 0.3, 0.62};

QColor withAlpha(QColor c, qreal a) {
  c.setAlphaF(float(std::clamp<qreal>(a, 0, 1)));
  return c;
}

// A blurred disc: full colour inside `radius − blur`, fading out to `radius + blur` (a normal
// blur of sigma ≈ blur / 2 looks the same at these sizes).
void softDisc(QPainter* p, QPointF centre, qreal radius, qreal blur, const QColor& color) {
  const qreal outer = radius + blur;
  QRadialGradient g(centre, outer);
  // Gradient stops are fractions of the outer radius. With radius 38 and blur 3 the outer edge is
  // 41, full colour ends at 35 / 41 ≈ 0.85, and the 35 % stop lies at about 0.96, halfway from the
  // radius to the edge. A blur larger than the radius clamps this to 0, so the fade starts at the
  // centre.
  const qreal inner = std::max<qreal>(0, radius - blur) / outer;
  g.setColorAt(0, color);
  g.setColorAt(inner, color);
  g.setColorAt((radius / outer + 1) / 2, withAlpha(color, color.alphaF() * 0.35));
  g.setColorAt(1, withAlpha(color, 0));
  p->setPen(Qt::NoPen);
  p->setBrush(g);
  p->drawEllipse(centre, outer, outer);
}

}  // namespace

// --- look -----------------------------------------------------------------------------------------

void OrbLook::setActive(bool on) {
  if (active_ == on) return;
  active_ = on;
  emit changed();
  // The glow blur depends on the active flag but notifies through breathChanged, so bindings to it
  // would keep the old value without this second signal.
  emit breathChanged();
}

void OrbLook::setError(bool on) {
  if (error_ == on) return;
  error_ = on;
  emit changed();
}

void OrbLook::setBreath(qreal b) {
  // qFuzzyCompare works relative to its operands and is of no use near 0, where the breath starts;
  // adding 1 to both sides avoids that.
  if (qFuzzyCompare(breath_ + 1, b + 1)) return;
  breath_ = b;
  emit breathChanged();
}

qreal OrbLook::eased() const {
  // The breath is stored as given and clamped only here.
  return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(std::clamp<qreal>(breath_, 0, 1));
}

QColor OrbLook::color() const {
  // Error is tested first, so it wins over active.
  if (error_) return Tokens::color(Tokens::Role::Warning);
  if (active_) return Tokens::color(Tokens::Role::SelfGreen);
  return QColor::fromRgba(kIdleColor);
}

// Runs from 2.5 to 6 while active and from 1.5 to 3.5 when idle.
qreal OrbLook::glowBlur() const { return active_ ? 2.5 + 3.5 * eased() : 1.5 + 2 * eased(); }

QColor OrbLook::barColor() const {
  if (error_) return Tokens::color(Tokens::Role::Warning);
  return QColor::fromRgba(active_ ? 0xFFF2FBF8 : 0xFFA9C6BE);
}

// --- orbit ------------------------------------------------------------------------------------

OrbitPainter::OrbitPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void OrbitPainter::repaint() {
  // Counts requests, not paints: update() only schedules one, and several requests may end in a
  // single paint.
  ++repaints_;
  update();
}

void OrbitPainter::setT(qreal t) {
  if (t_ == t) return;
  t_ = t;
  emit tChanged();
  repaint();
}

void OrbitPainter::setColor(const QColor& c) {
  if (color_ == c) return;
  color_ = c;
  emit colorChanged();
  repaint();
}

void OrbitPainter::setIntensity(qreal i) {
  if (intensity_ == i) return;
  intensity_ = i;
  emit intensityChanged();
  repaint();
}

QPointF OrbitPainter::dotPosition(int i, qreal t, QPointF centre) {
  const qreal e = kTau * t;
  // For dot 0 at t = 0.25 the angle is a quarter turn, which puts it 33 below the centre, as y
  // grows downwards.
  const qreal angle = kSpeed[i] * e + kPhase[i];
  return centre + kRadius[i] * QPointF(std::cos(angle), std::sin(angle));
}

// Swings between 0.2 and 1.0, three times per unit of t; adding i as radians keeps the dots from
// flashing together.
qreal OrbitPainter::twinkle(int i, qreal t) { return 0.6 + 0.4 * std::sin(i + 3 * kTau * t); }

void OrbitPainter::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2, height() / 2);
  for (int i = 0; i < 3; ++i) {
    const QPointF at = dotPosition(i, t_, c);
    const qreal w = twinkle(i, t_);
    // The halo, blurred with sigma 3.
    softDisc(p, at, 1.8 * (w + 1.4), 3 * 2, withAlpha(color_, intensity_ * 0.55 * w));
    // The core grows with the halo: at twinkle 1 the halo radius is 4.32 and the core 1.32, at 0.2
    // they are 2.88 and 0.88.
    const qreal core = 0.55 * (w + 1.4);
    p->setPen(Qt::NoPen);
    p->setBrush(withAlpha(Qt::white, intensity_ * 0.9));
    p->drawEllipse(at, core, core);
  }
}

// --- bars ---------------------------------------------------------------------------------------

BouncyBars::BouncyBars(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Gives 18.4: three bars of 3.2, two gaps of 2.4 and 2 spare on either side, which leaves room
  // for the shadow.
  setImplicitWidth(3 * kBarWidth + 2 * kGap + 4);
  setImplicitHeight(24);
}

void BouncyBars::setV(qreal v) {
  if (v_ == v) return;
  v_ = v;
  emit vChanged();
  update();
}

void BouncyBars::setColor(const QColor& c) {
  if (color_ == c) return;
  color_ = c;
  emit colorChanged();
  update();
}

qreal BouncyBars::barHeight(int i, qreal v) {
  const qreal x = v + kOffset[i];
  // Subtracting the floor keeps the phase in [0, 1): bar 1 at v = 0.95 has x = 1.25, phase 0.25
  // and its greatest height, 19.5. That is the tallest of the three and fits the implicit height
  // of 24.
  return kBase[i] + kAmplitude[i] * std::sin(kTau * (x - std::floor(x)));
}

void BouncyBars::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing);
  const qreal total = 3 * kBarWidth + 2 * kGap;
  const qreal left = (width() - total) / 2;
  const qreal middle = height() / 2;
  for (int i = 0; i < 3; ++i) {
    const qreal h = barHeight(i, v_);
    const QRectF bar(left + i * (kBarWidth + kGap), middle - h / 2, kBarWidth, h);
    // A black shadow at 35 % with a blur of 2.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0, 0, 0, 40));
    p->drawRoundedRect(bar.translated(0, 1).adjusted(-0.8, -0.8, 0.8, 0.8), 2.5, 2.5);
    // A second, tighter layer darkens the shadow near the bar. Both layers must be drawn before
    // the bar, or they would cover it.
    p->setBrush(QColor(0, 0, 0, 50));
    p->drawRoundedRect(bar.translated(0, 0.6), 2, 2);
    p->setBrush(color_);
    p->drawRoundedRect(bar, 2, 2);
  }
}

// --- glow --------------------------------------------------------------------------------------

OrbGlow::OrbGlow(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void OrbGlow::setColor(const QColor& c) {
  if (color_ == c) return;
  color_ = c;
  emit changed();
  update();
}
void OrbGlow::setStrength(qreal s) {
  if (strength_ == s) return;
  strength_ = s;
  emit changed();
  update();
}
void OrbGlow::setBlur(qreal b) {
  if (blur_ == b) return;
  blur_ = b;
  emit changed();
  update();
}

void OrbGlow::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing);
  // softDisc takes a blur of about twice the sigma, hence the doubling. The paint reaches 38 + 2 ·
  // blur from the centre, so a blur of 6 needs an item 100 wide to show whole.
  softDisc(p, QPointF(width() / 2, height() / 2), 38, 2 * blur_, withAlpha(color_, strength_));
}

}  // namespace parlivo
