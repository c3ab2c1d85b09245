/*
 * Holds the colour tables and resolves them for the current theme. Lookups by speaker index or
 * role first pick a ColorPair, and current() then chooses its member by asking ThemeFlag at that
 * moment. The QML properties call the same static functions and are told to read again when the
 * flag changes, because the constructor forwards lightChanged to changed.
 */
#include "theme/tokens.h"

#include <QVariantMap>
#include <array>

#include "theme/theme_flag.h"

namespace parlivo {
namespace {

// In each pair the light theme's colour comes first. The position is the speaker index and also
// selects the name in kPaletteNames, so reordering one table means reordering the other.
constexpr std::array<ColorPair, Tokens::kPaletteSize> kPalette{{
    {0xFF3B6FE0, 0xFF93B4FF},
    {0xFF0E8F86, 0xFF6FE3D6},
    {0xFF7C5CD6, 0xFFC4B5FD},
    {0xFFC2418A, 0xFFF9A8D4},
    {0xFFB45309, 0xFFFBBF24},
    {0xFF4D7C0F, 0xFFA3E635},
    {0xFFB91C1C, 0xFFFCA5A5},
    {0xFF0369A1, 0xFF7DD3FC},
}};

// Names of the remote colours: the palette's eight in order, then the neutral grey.
const std::array<const char*, Tokens::kPaletteSize> kPaletteNames{"蓝",   "青",   "紫",   "品红",
                                                                  "琥珀", "草绿", "珊瑚", "天蓝"};
constexpr const char* kNeutralName = "中性灰";
constexpr ColorPair kNeutral{0xFF6B7280, 0xFF9CA3AF};

}  // namespace

// fromRgba keeps the alpha byte, which building a QColor directly from a QRgb would ignore.
// Hairline's light value 0x1A0F172A has alpha 26 of 255, about 10 % opaque.
QColor ColorPair::current() const { return QColor::fromRgba(ThemeFlag::isLight() ? light : dark); }

Tokens::Tokens(QObject* parent) : QObject(parent) {
  connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, &Tokens::changed);
}

ColorPair Tokens::speakerPair(int index) {
  // Indexes outside the palette, such as -1 or 8, get the first pair; the check comes before the
  // cast, which would turn -1 into a huge size_t.
  if (index < 0 || index >= kPaletteSize) return kPalette[0];
  return kPalette[size_t(index)];
}

ColorPair Tokens::rolePair(Role role) {
  switch (role) {
    case Role::Accent:
      return {0xFF0E9F7E, 0xFF22C79E};
    case Role::SelfGreen:
      return {0xFF0E9F6E, 0xFF34D399};
    case Role::Warning:
      return {0xFFB45309, 0xFFF0B15A};
    case Role::Danger:
      return {0xFFDC2626, 0xFFF26B5E};
    case Role::Text:
      return {0xFF0F1218, 0xFFF5F7FA};
    case Role::Muted:
      return {0xFF5D6673, 0xFF9AA3AF};
    case Role::Faint:
      return {0xFF8A93A2, 0xFF6F7784};
    case Role::Translation:
      return {0xFF2563EB, 0xFF8AB4FF};
    case Role::Hairline:
      return {0x1A0F172A, 0x17FFFFFF};
    case Role::Border:
      return {0x2E0F172A, 0x2BFFFFFF};
    case Role::Surface:
      return {0xFFF7F8FB, 0xFF14171F};
    case Role::Card:
      return {0xFFFFFFFF, 0x0FFFFFFF};
    case Role::CodeBackground:
      return {0xFFF6F7FA, 0x14FFFFFF};
  }
  // Reached for a value that is not one of the enumerators; it gives the same pair as Text.
  return {0xFF0F1218, 0xFFF5F7FA};
}

QList<QColor> Tokens::speakerPalette() {
  QList<QColor> colors;
  for (const ColorPair& p : kPalette) colors << p.current();
  return colors;
}

QColor Tokens::speakerColor(int index) { return speakerPair(index).current(); }

QList<NamedColor> Tokens::remoteColors() {
  QList<NamedColor> colors;
  for (int i = 0; i < kPaletteSize; ++i)
    colors.append({QString::fromUtf8(kPaletteNames[size_t(i)]), kPalette[size_t(i)].current()});
  // The grey comes last, at index 8, so indexes 0 to 7 agree with the speaker palette.
  colors.append({QString::fromUtf8(kNeutralName), kNeutral.current()});
  return colors;
}

TextStyle Tokens::whoText() {
  TextStyle style;
  style.font.setPointSizeF(12.5);
  style.font.setWeight(QFont::DemiBold);  // 600
  style.lineHeight = 1.2;
  style.color = color(Role::Text);
  return style;
}

QColor Tokens::color(Role role) { return rolePair(role).current(); }

QVariantList Tokens::speakerPaletteValues() const {
  QVariantList values;
  for (const QColor& c : speakerPalette()) values << QVariant::fromValue(c);
  return values;
}

QVariantList Tokens::remoteColorValues() const {
  QVariantList values;
  // The keys "name" and "color" are what QML reads from each element, so renaming them changes the
  // interface to QML.
  for (const NamedColor& c : remoteColors())
    values << QVariantMap{{QStringLiteral("name"), c.name}, {QStringLiteral("color"), QVariant::fromValue(c.color)}};
  return values;
}

}  // namespace parlivo
