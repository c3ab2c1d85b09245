// The mini mode's orb: its look by state (colour, glow, scale, ring opacity, orbit intensity,
// animation periods) and its two painted parts, the orbit of three twinkling dots and the three
// bouncing level bars. MiniOrb.qml puts them together and runs the animations.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QQuickPaintedItem>

namespace parlivo {

// The orb's look for its flags and the breath value (0 to 1, before easing).
class OrbLook : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
  Q_PROPERTY(bool error READ error WRITE setError NOTIFY changed)
  Q_PROPERTY(qreal breath READ breath WRITE setBreath NOTIFY breathChanged)
  Q_PROPERTY(QColor color READ color NOTIFY changed)
  Q_PROPERTY(qreal intensity READ intensity NOTIFY changed)
  Q_PROPERTY(qreal glowOpacity READ glowOpacity NOTIFY changed)
  Q_PROPERTY(qreal glowBlur READ glowBlur NOTIFY breathChanged)
  Q_PROPERTY(qreal scale READ scale NOTIFY breathChanged)
  Q_PROPERTY(qreal ringOpacity READ ringOpacity NOTIFY changed)
  Q_PROPERTY(int breathMs READ breathMs NOTIFY changed)
  Q_PROPERTY(int barsMs READ barsMs NOTIFY changed)
  Q_PROPERTY(QColor barColor READ barColor NOTIFY changed)
  Q_PROPERTY(int orbitMs READ orbitMs CONSTANT)

 public:
  static constexpr int kOrbitMs = 7000;
  static constexpr QRgb kIdleColor = 0xFF7FB3A6;

  using QObject::QObject;

  bool active() const { return active_; }
  bool error() const { return error_; }
  qreal breath() const { return breath_; }
  void setActive(bool on);
  void setError(bool on);
  void setBreath(qreal b);

  // Warning colour on error, self green while active, else FF7FB3A6.
  QColor color() const;
  qreal intensity() const { return error_ ? 0.9 : active_ ? 1.0 : 0.35; }
  qreal glowOpacity() const { return active_ ? 0.42 : 0.12; }
  qreal glowBlur() const;
  // 0.92 + 0.08 · eased breath.
  qreal scale() const { return 0.92 + 0.08 * eased(); }
  qreal ringOpacity() const { return active_ ? 1.0 : 0.62; }
  // One way of the breath: 1.1 s while active, 3.2 s idle.
  int breathMs() const { return active_ ? 1100 : 3200; }
  // A cycle of the bars: 620 ms while active, 1250 ms idle.
  int barsMs() const { return active_ ? 620 : 1250; }
  QColor barColor() const;
  int orbitMs() const { return kOrbitMs; }
  qreal eased() const;

 signals:
  void changed();
  void breathChanged();

 private:
  bool active_ = false;
  bool error_ = false;
  qreal breath_ = 0;
};

// Three dots circling the centre at their own speeds and radii, each a soft halo in the orb
// colour under a white core.
class OrbitPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal t READ t WRITE setT NOTIFY tChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(qreal intensity READ intensity WRITE setIntensity NOTIFY intensityChanged)

 public:
  explicit OrbitPainter(QQuickItem* parent = nullptr);

  qreal t() const { return t_; }
  QColor color() const { return color_; }
  qreal intensity() const { return intensity_; }
  void setT(qreal t);
  void setColor(const QColor& c);
  void setIntensity(qreal i);

  void paint(QPainter* painter) override;

  // The dot's centre for the orbit position `t` about `centre`.
  static QPointF dotPosition(int i, qreal t, QPointF centre);
  static qreal twinkle(int i, qreal t);
  // How many times the item asked to be painted again (a value that did not change asks not).
  int repaints() const { return repaints_; }

 signals:
  void tChanged();
  void colorChanged();
  void intensityChanged();

 private:
  void repaint();

  qreal t_ = 0;
  QColor color_{OrbLook::kIdleColor};
  qreal intensity_ = 0.35;
  int repaints_ = 0;
};

// Three rounded bars side by side whose heights bounce with the value `v` (0 to 1).
class BouncyBars : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal v READ v WRITE setV NOTIFY vChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  static constexpr qreal kBarWidth = 3.2;
  static constexpr qreal kGap = 2.4;

  explicit BouncyBars(QQuickItem* parent = nullptr);

  qreal v() const { return v_; }
  QColor color() const { return color_; }
  void setV(qreal v);
  void setColor(const QColor& c);

  void paint(QPainter* painter) override;

  // base + amplitude · sin(2π · frac(v + offset)).
  static qreal barHeight(int i, qreal v);

 signals:
  void vChanged();
  void colorChanged();

 private:
  qreal v_ = 0;
  QColor color_{0xFFA9C6BE};
};

// The orb's glow: the soft shadow of a 76 × 76 disc in a colour, an opacity and a blur radius.
class OrbGlow : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY changed)
  Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY changed)

 public:
  explicit OrbGlow(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  qreal strength() const { return strength_; }
  qreal blur() const { return blur_; }
  void setColor(const QColor& c);
  void setStrength(qreal s);
  void setBlur(qreal b);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor color_{OrbLook::kIdleColor};
  qreal strength_ = 0.12;
  qreal blur_ = 1.5;
};

}  // namespace parlivo
