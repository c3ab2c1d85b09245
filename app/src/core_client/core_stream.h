// Streams of core events on the GUI thread. A stream is returned at once by a start call; its
// signals fire on later turns of the event loop, so connecting right after the call misses
// nothing. Dropping the stream object cancels the subscription: later events go nowhere.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core_client/records.h"

namespace parlivo {

struct StreamEnder;

class CoreStream : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool hasEnded() const { return ended_; }

 signals:
  // The start call failed; `message` is the core's top message. The stream then ends.
  void failed(const QString& message);
  void ended();

 protected:
  friend struct StreamEnder;
  void markEnded() {
    if (ended_) return;
    ended_ = true;
    emit ended();
  }

 private:
  bool ended_ = false;
};

// Text lines of a recognition session in UTF-8: a provider frame as the core received it, or a
// notice of the core.
class LineStream : public CoreStream {
  Q_OBJECT
 public:
  using CoreStream::CoreStream;
 signals:
  void line(const QByteArray& text);
};

// Levels of one capture channel.
class LevelStream : public CoreStream {
  Q_OBJECT
 public:
  using CoreStream::CoreStream;
 signals:
  void level(const parlivo::AudioLevel& level);
};

// Speaker segments of a diarizer.
class SegmentStream : public CoreStream {
  Q_OBJECT
 public:
  using CoreStream::CoreStream;
 signals:
  void segment(const parlivo::DiarSegment& segment);
};

}  // namespace parlivo

namespace parlivo {
// Ends a stream from the binding's side.
struct StreamEnder {
  static void end(CoreStream& s);
};
}  // namespace parlivo
