// The records that cross between the interface and the core, as the interface holds them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace parlivo {

// The channel: the microphone (the user) or the system audio (the far side).
enum class SpeakerTag { SelfSpeaker, Others };

// "selfSpeaker" / "others", as the core names them.
QString speakerTagName(SpeakerTag tag);

struct SessionInfo {
  qint64 id = 0;
  QString title;
  qint64 startedAt = 0;  // UTC epoch ms
  std::optional<qint64> endedAt;
  int count = 0;  // transcript lines
  bool operator==(const SessionInfo&) const = default;
};

struct SegmentInfo {
  qint64 id = 0;
  qint64 sessionId = 0;
  qint64 seq = 0;
  QString title;
  qint64 startMs = 0;
  std::optional<qint64> endMs;
  QString summary;
  qint64 summarizedUpto = 0;
  bool operator==(const SegmentInfo&) const = default;
};

struct HistoryRow {
  SpeakerTag source = SpeakerTag::SelfSpeaker;
  int sentenceIndex = 0;
  int timeMs = 0;
  QString original;
  QString translation;
  std::optional<QString> speakerId;
  std::optional<QString> speakerName;
  std::optional<QString> localLabel;
  bool operator==(const HistoryRow&) const = default;
};

// The line the store holds once `later` is saved over `earlier` (the same line): a speaker field
// that `later` leaves absent keeps the stored one.
inline HistoryRow savedOver(const HistoryRow& earlier, HistoryRow later) {
  if (!later.speakerId) later.speakerId = earlier.speakerId;
  if (!later.speakerName) later.speakerName = earlier.speakerName;
  if (!later.localLabel) later.localLabel = earlier.localLabel;
  return later;
}

struct SearchHit {
  qint64 sessionId = 0;
  QString title;
  qint64 startedAt = 0;
  SpeakerTag source = SpeakerTag::SelfSpeaker;
  std::optional<QString> speakerName;
  int timeMs = 0;
  QString original;
  bool operator==(const SearchHit&) const = default;
};

struct AudioLevel {
  SpeakerTag tag = SpeakerTag::SelfSpeaker;
  float level = 0;
};

struct DiarSegment {
  SpeakerTag tag = SpeakerTag::Others;
  quint64 startMs = 0;
  quint64 endMs = 0;
  QString speakerId;
  std::optional<QString> speakerName;
  float score = 0;
  bool matched = false;
  bool isFinal = false;
  bool operator==(const DiarSegment&) const = default;
};

struct DiarMerge {
  QString from;
  QString to;
  bool operator==(const DiarMerge&) const = default;
};

struct SpeakerMatch {
  QString speakerId;
  std::optional<QString> speakerName;
  float score = 0;
  bool matched = false;
  bool operator==(const SpeakerMatch&) const = default;
};

// Whether speaker recognition has its model; without it no voice is enrolled or matched.
struct SpeakerModelStatus {
  bool ready = false;
  QString modelPath;               // where the core looks for the model; empty without a data folder
  std::optional<QString> problem;  // why it cannot be used
  bool operator==(const SpeakerModelStatus&) const = default;
};

struct VoiceprintInfo {
  qint64 id = 0;
  QString name;
  quint32 dim = 0;
  QString groups;  // comma-separated
  bool operator==(const VoiceprintInfo&) const = default;
};

struct HotwordSyncConfig {
  QString accessKeyId;
  QString accessKeySecret;
  QString region;
  std::optional<QString> securityToken;
  bool operator==(const HotwordSyncConfig&) const = default;
};

struct Hotword {
  QString word;
  qint32 weight = 0;
  bool operator==(const Hotword&) const = default;
};

}  // namespace parlivo
