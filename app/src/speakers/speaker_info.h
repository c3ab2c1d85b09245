// The display identity of one speaker: a short stable id, the side, the display name, the
// avatar's text and the colour. The registry that made a record changes it in place, so every
// holder sees a rename at once.
#pragma once

#include <QColor>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace parlivo {

struct SpeakerInfo {
  QString id;      // "me", "x", or "s" and a number
  QString side;    // "我" or "对方"
  QString name;    // display name
  QString avatar;  // one letter, a number or a glyph
  QColor color;
  bool isSelf = false;       // fixed: rename, recolouring and the name index leave it alone
  bool colorCustom = false;  // picked by the user: name and theme changes keep it

  // "我" for the user; otherwise the name.
  QString label() const { return isSelf && side == QStringLiteral("我") ? side : name; }

  // For QML: id, side, name, avatar, color, isSelf, colorCustom, label.
  QVariantMap toVariantMap() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("side"), side},
            {QStringLiteral("name"), name},
            {QStringLiteral("avatar"), avatar},
            {QStringLiteral("color"), color},
            {QStringLiteral("isSelf"), isSelf},
            {QStringLiteral("colorCustom"), colorCustom},
            {QStringLiteral("label"), label()}};
  }
};

using SpeakerRef = std::shared_ptr<SpeakerInfo>;

}  // namespace parlivo
