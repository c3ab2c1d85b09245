// What the caption feed asks of the screen that shows it: the transcript and the speaker
// registry it shows (null until that screen has a session), the clock its timed rules run on,
// and the screen's services that the feed's actions call. The live panel's state is one.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "speakers/speaker_info.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class Clock;
class SpeakerConfig;
class TranscriptController;

class FeedHost : public QObject {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  using QObject::QObject;

  virtual TranscriptController* transcript() const = 0;
  virtual SpeakerConfig* speakers() const = 0;
  virtual Clock& clock() const = 0;
  virtual std::function<QString(const QString&)> markdownToPlain() const = 0;
  virtual QString directionLabel() const = 0;

  virtual void showSnack(const QString& message, bool ok) = 0;
  virtual void openSpeakerEditor(SpeakerRef speaker, QList<EntryRef> entries, EntryRef anchor) = 0;
  virtual void showScreenshotViewer(QStringList paths, int index) = 0;
};

}  // namespace parlivo
