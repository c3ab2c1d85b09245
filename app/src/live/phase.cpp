/*
 * Maps phases and glass tints to fixed text names, and tint names back to tints. PanelPreferences
 * stores the tint names, so renaming "heavy" would make a stored choice read as Medium.
 */
#include "live/phase.h"

#include "theme/glass_tint.h"

namespace parlivo {

QString phaseName(Phase phase) {
  switch (phase) {
    case Phase::Idle:
      return QStringLiteral("idle");
    case Phase::Capturing:
      return QStringLiteral("capturing");
    case Phase::Transcribing:
      return QStringLiteral("transcribing");
    case Phase::NoConfig:
      return QStringLiteral("noConfig");
    case Phase::NetError:
      return QStringLiteral("netError");
    case Phase::TaskError:
      return QStringLiteral("taskError");
    case Phase::Passthrough:
      return QStringLiteral("passthrough");
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return QStringLiteral("idle");
}

GlassTint glassTintFromText(const QString& text) {
  if (text == QStringLiteral("light")) return GlassTint::Light;
  if (text == QStringLiteral("heavy")) return GlassTint::Heavy;
  // Matching is exact, so empty text, unknown names and "Heavy" with a capital all give Medium.
  return GlassTint::Medium;
}

QString glassTintText(GlassTint tint) {
  switch (tint) {
    case GlassTint::Light:
      return QStringLiteral("light");
    case GlassTint::Heavy:
      return QStringLiteral("heavy");
    case GlassTint::Medium:
      break;
  }
  return QStringLiteral("medium");
}

}  // namespace parlivo
