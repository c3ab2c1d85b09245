// The live panel's registry of speaker identities, in memory only. It turns a line's channel,
// its diarization label and, where known, a speaker name into a SpeakerInfo; labels get the ids
// "s1", "s2"… in order of first sight, names stick to the first speaker that carried them.
// Observers hear `changed` after beginSession, rename and setColor; resolve and syncTheme
// change records silently (they run while screens are built). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "core_client/records.h"
#include "speakers/speaker_info.h"
#include "theme/tokens.h"

namespace parlivo {

class SpeakerConfig : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the live panel")

 public:
  explicit SpeakerConfig(QObject* parent = nullptr);

  // The speaker of a line. Never fails, never notifies.
  SpeakerRef resolve(SpeakerTag tag, const std::optional<QString>& label,
                     const std::optional<QString>& name = std::nullopt);
  // Back to the six default speakers; notifies.
  Q_INVOKABLE void beginSession();
  // A new display name (trimmed) for a speaker that is not the fixed self speaker.
  Q_INVOKABLE void rename(const QString& id, const QString& name);
  // The user's colour for a speaker that is not the fixed self speaker.
  Q_INVOKABLE void setColor(const QString& id, const QColor& color);
  // True while the speaker carries its default name; also for an unknown id and for "me".
  Q_INVOKABLE bool isDefaultName(const QString& id) const;
  // Recolours after a change of the light-theme flag (nothing when it is as last seen).
  Q_INVOKABLE void syncTheme();

  // For QML: resolve with a channel name ("selfSpeaker"/"others"); empty texts are none.
  Q_INVOKABLE QVariantMap resolveFor(const QString& tagName, const QString& label, const QString& name = QString());
  // A speaker's record as a map; empty for an unknown id.
  Q_INVOKABLE QVariantMap info(const QString& id) const;

  // The record of an id, or null.
  SpeakerRef speaker(const QString& id) const { return speakers_.value(id); }
  // The ids in insertion order.
  const QStringList& ids() const { return order_; }
  // The id a label was given to, and the id a name belongs to.
  std::optional<QString> idForLabel(const QString& label) const;
  std::optional<QString> idForName(const QString& name) const;
  int labelCount() const { return int(byLabel_.size()); }
  int nameCount() const { return int(byName_.size()); }

  // Derived defaults of an id.
  static QString _letter(int n);
  static QString _defaultName(const QString& id);
  static QString _defaultAvatar(const QString& id);
  static ColorPair _defaultColorPair(const QString& id);
  QColor _defaultColor(const QString& id) const;
  // The palette entry a name hashes to, for the current theme.
  static int _nameHashIndex(const QString& name);
  static QColor _colorForName(const QString& name);

 signals:
  void changed();

 private:
  void buildDefaults();
  void add(const SpeakerRef& speaker);
  void _refreshAvatar(const QString& id);

  QHash<QString, SpeakerRef> speakers_;
  QStringList order_;
  QHash<QString, QString> byLabel_;
  QHash<QString, QString> byName_;
  std::optional<bool> light_;
};

}  // namespace parlivo
