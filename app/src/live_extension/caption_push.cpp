/*
 * Turns the transcript's current state into caption messages for the connected extension. One push
 * sends the newest final first, then the running partial of each of the two channels. Finals pass
 * a memory of keys already sent, while partials pass a time gate per channel. Both read the
 * transcript anew on each call and queue nothing, so a caption held back goes out only if a later
 * push still finds it.
 */
#include "live_extension/caption_push.h"

#include "async/clock.h"
#include "extension_server/extension_bridge.h"

namespace parlivo {

CaptionPusher::CaptionPusher(ExtensionBridge& bridge, Clock& clock, CaptionSpeakerResolver resolve)
    : bridge_(bridge), clock_(clock), resolve_(std::move(resolve)) {}

QString CaptionPusher::colorText(const QColor& color) {
  // The mask drops the alpha byte and the padding keeps six digits: red 0, green 128, blue 255 is
  // 0x80ff and becomes "#0080ff".
  return QStringLiteral("#%1").arg(color.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

QString CaptionPusher::captionKey(std::optional<qint64> sessionId, const TranscriptEntry& entry) {
  // Text and translation go in last and in one call, so a "%5" inside a sentence stays as it is
  // instead of being replaced by the translation.
  return QStringLiteral("%1:%2:%3:%4:%5")
      .arg(sessionId ? QString::number(*sessionId) : QString(), speakerTagName(entry.speaker))
      .arg(entry.seq)
      .arg(entry.text.trimmed(), entry.translation.trimmed());
}

void CaptionPusher::push(const TranscriptController& transcript, bool transcribing, std::optional<qint64> sessionId) {
  _pushBridgeCaptions(transcript, transcribing, sessionId);
  _pushBridgePartials(transcript, transcribing);
}

bool CaptionPusher::remember(const QString& key) {
  if (keys_.contains(key)) return false;
  keys_.insert(key);
  keyOrder_.push_back(key);
  // The oldest key leaves first: the 4097th key pushes out the first, whose sentence would then
  // count as new.
  while (keyOrder_.size() > size_t(kMaxKeys)) {
    keys_.remove(keyOrder_.front());
    keyOrder_.pop_front();
  }
  return true;
}

void CaptionPusher::_pushBridgeCaptions(const TranscriptController& transcript, bool transcribing,
                                        std::optional<qint64> sessionId) {
  if (!transcribing || bridge_.clients() <= 0) return;
  const auto& entries = transcript.entries();
  if (entries.empty()) return;
  const TranscriptEntry& e = *entries.back();
  if (!e.isFinal || e.aiKind || e.isNote || e.screenshotPath || e.fromHistory) return;
  const QString text = e.text.trimmed();
  if (text.isEmpty()) return;
  if (sessionId != keySession_) {
    keys_.clear();
    keyOrder_.clear();
    keySession_ = sessionId;
  }
  if (!remember(captionKey(sessionId, e))) return;
  const CaptionSpeaker speaker = resolve_ ? resolve_(e.speaker, e.speakerId, e.speakerName) : CaptionSpeaker{};
  bridge_.caption(
      {colorText(speaker.color), speaker.name, speakerTagName(e.speaker), text, e.translation.trimmed(), true});
}

void CaptionPusher::_pushBridgePartials(const TranscriptController& transcript, bool transcribing) {
  if (!transcribing || bridge_.clients() <= 0) return;
  for (SpeakerTag tag : {SpeakerTag::SelfSpeaker, SpeakerTag::Others}) {
    const QString text = transcript.partials(tag).trimmed();
    if (text.isEmpty()) continue;
    const qint64 now = clock_.monotonicMs();
    // After a partial at 1000 ms, one at 1150 is skipped and one at 1200 goes out.
    if (lastPartialAt_[tag] && now - *lastPartialAt_[tag] < kPartialIntervalMs) continue;
    lastPartialAt_[tag] = now;
    const CaptionSpeaker speaker =
        resolve_ ? resolve_(tag, transcript.partialLabels(tag), std::nullopt) : CaptionSpeaker{};
    bridge_.caption({colorText(speaker.color), speaker.name, speakerTagName(tag), text,
                     transcript.partialTranslations(tag).trimmed(), false});
  }
}

}  // namespace parlivo
