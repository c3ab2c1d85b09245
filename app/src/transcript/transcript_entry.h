// One line of the live transcript. The model's entry list owns the entries; other parts keep
// references (EntryRef) and read or change fields in place, then tell the model.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core_client/records.h"

namespace parlivo {

struct TranscriptEntry {
  SpeakerTag speaker = SpeakerTag::Others;
  qint64 seq = 0;  // sentence number in the channel; the stored line's sentence index
  QString text;    // without any stored prefix
  std::optional<QString> speakerId;
  std::optional<QString> localLabel;  // always set together with speakerId
  std::optional<QString> speakerName;
  qint64 startMs = 0;    // session clock; 0 when unknown
  qint64 endMs = 0;      // session clock; the stored time
  qint64 createdAt = 0;  // epoch ms; 0 for entries rebuilt from the store
  std::optional<QString> screenshotPath;
  bool fromHistory = false;
  bool identified = false;  // speaker label settled: diarization leaves it alone
  QString translation;
  bool isFinal = false;
  bool isNote = false;
  bool isSegmentMarker = false;
  bool pending = false;           // an AI answer still being produced
  std::optional<QString> aiKind;  // "ask" or "answer"

  // Recognised speech: not a note, marker, screenshot or AI entry.
  bool isSpeech() const { return !isNote && !isSegmentMarker && !screenshotPath && !aiKind; }

  // The speaker's label (id and local label alike) and name.
  void setSpeaker(const std::optional<QString>& label, const std::optional<QString>& name) {
    speakerId = label;
    localLabel = label;
    speakerName = name;
  }
};

using EntryRef = std::shared_ptr<TranscriptEntry>;

}  // namespace parlivo
