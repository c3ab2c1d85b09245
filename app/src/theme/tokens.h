// The interface's design tokens: the speaker palette, the colours a remote speaker can be
// given, the style of speaker names and the colour roles. Every colour is a (light, dark) pair;
// the member is chosen by the light-theme flag when it is asked for, never cached. C++ code asks
// the static functions; QML reads the singleton `Tokens`, whose properties change with the flag.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace parlivo {

// A colour for each theme, 0xAARRGGBB.
struct ColorPair {
  QRgb light;
  QRgb dark;
  QColor current() const;  // by the light-theme flag
};

struct NamedColor {
  QString name;
  QColor color;
};

// A text style: the font, the line height (a factor of the font's height) and the colour.
struct TextStyle {
  Q_GADGET
  QML_VALUE_TYPE(textStyle)
  Q_PROPERTY(QFont font MEMBER font)
  Q_PROPERTY(qreal lineHeight MEMBER lineHeight)
  Q_PROPERTY(QColor color MEMBER color)
 public:
  QFont font;
  qreal lineHeight = 1.0;
  QColor color;
  bool operator==(const TextStyle&) const = default;
};

class Tokens : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariantList speakerPalette READ speakerPaletteValues NOTIFY changed)
  Q_PROPERTY(QVariantList remoteColors READ remoteColorValues NOTIFY changed)
  Q_PROPERTY(parlivo::TextStyle whoText READ whoText NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor selfGreen READ selfGreen NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(QColor danger READ danger NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor muted READ muted NOTIFY changed)
  Q_PROPERTY(QColor faint READ faint NOTIFY changed)
  Q_PROPERTY(QColor translation READ translation NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY changed)

 public:
  enum class Role {
    Accent,
    SelfGreen,
    Warning,
    Danger,
    Text,
    Muted,
    Faint,
    Translation,
    Hairline,
    Border,
    Surface,
    Card,
    CodeBackground,
  };
  Q_ENUM(Role)

  static constexpr int kPaletteSize = 8;

  explicit Tokens(QObject* parent = nullptr);

  // For the current theme.
  static QList<QColor> speakerPalette();
  static QColor speakerColor(int index);  // index 0..7
  static QList<NamedColor> remoteColors();
  static TextStyle whoText();
  static QColor color(Role role);

  // The pairs themselves.
  static ColorPair speakerPair(int index);
  static ColorPair rolePair(Role role);

  // For QML.
  QVariantList speakerPaletteValues() const;
  QVariantList remoteColorValues() const;  // [{name, color}] in order
  QColor accent() const { return color(Role::Accent); }
  QColor selfGreen() const { return color(Role::SelfGreen); }
  QColor warning() const { return color(Role::Warning); }
  QColor danger() const { return color(Role::Danger); }
  QColor text() const { return color(Role::Text); }
  QColor muted() const { return color(Role::Muted); }
  QColor faint() const { return color(Role::Faint); }
  QColor translation() const { return color(Role::Translation); }
  QColor hairline() const { return color(Role::Hairline); }
  QColor border() const { return color(Role::Border); }
  QColor surface() const { return color(Role::Surface); }
  QColor card() const { return color(Role::Card); }
  QColor codeBackground() const { return color(Role::CodeBackground); }

 signals:
  // The light-theme flag changed: every value may be another now.
  void changed();
};

}  // namespace parlivo
