// The live captions for the browser extension: the newest final entry once per key, and each
// channel's partial line at most every 200 ms, only while recognition runs and an extension is
// connected. The keys already pushed belong to one session and are bounded; a key carries the
// session id, the channel, the sentence number, the text and the translation, so a final whose
// translation arrives later goes out again.
#pragma once

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

#include "core_client/records.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class Clock;
class ExtensionBridge;

// A speaker as a caption shows it.
struct CaptionSpeaker {
  QString name;
  QColor color;
};
// The speaker of a channel with a diarization label (or speaker id) and, where known, a name.
using CaptionSpeakerResolver = std::function<CaptionSpeaker(SpeakerTag tag, const std::optional<QString>& speakerId,
                                                            const std::optional<QString>& name)>;

class CaptionPusher {
 public:
  static constexpr qsizetype kMaxKeys = 4096;
  static constexpr qint64 kPartialIntervalMs = 200;

  CaptionPusher(ExtensionBridge& bridge, Clock& clock, CaptionSpeakerResolver resolve);

  // Both pushes; on every change of the transcript.
  void push(const TranscriptController& transcript, bool transcribing, std::optional<qint64> sessionId);
  void _pushBridgeCaptions(const TranscriptController& transcript, bool transcribing, std::optional<qint64> sessionId);
  void _pushBridgePartials(const TranscriptController& transcript, bool transcribing);

  // "#rrggbb".
  static QString colorText(const QColor& color);
  static QString captionKey(std::optional<qint64> sessionId, const TranscriptEntry& entry);

  qsizetype keyCount() const { return keys_.size(); }

 private:
  bool remember(const QString& key);

  ExtensionBridge& bridge_;
  Clock& clock_;
  CaptionSpeakerResolver resolve_;
  std::optional<qint64> keySession_;
  QSet<QString> keys_;
  std::deque<QString> keyOrder_;
  PerChannel<std::optional<qint64>> lastPartialAt_;
};

}  // namespace parlivo
