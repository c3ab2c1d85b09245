// How strongly the live panel's glass background is tinted ("ov-theme").
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace parlivo {
namespace GlassTints {
Q_NAMESPACE
QML_NAMED_ELEMENT(GlassTint)

enum class GlassTint { Light, Medium, Heavy };
Q_ENUM_NS(GlassTint)
}  // namespace GlassTints

using GlassTints::GlassTint;

inline const QString kGlassTintKey = QStringLiteral("ov-theme");

// "light" and "heavy" name their tints; any other text is medium.
GlassTint glassTintFromText(const QString& text);
// "light", "medium" or "heavy".
QString glassTintText(GlassTint tint);

}  // namespace parlivo
