// The live state of the two channels that the model shares with its intake and its pipeline:
// each channel's partial line, clock and owed translations, and the latest status line.
#pragma once

#include <QString>
#include <array>
#include <deque>
#include <memory>
#include <optional>

#include "core_client/records.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

template <typename T>
struct PerChannel {
  std::array<T, 2> v{};
  T& operator[](SpeakerTag t) { return v[size_t(t)]; }
  const T& operator[](SpeakerTag t) const { return v[size_t(t)]; }
};

// A provider translation's place: the entry the final became, or nothing when the final was
// dropped (or its entry has gone since): that translation is discarded.
using TranslationSlot = std::weak_ptr<TranscriptEntry>;

struct ChannelLine {
  QString partial;
  QString partialTranslation;
  std::optional<QString> partialLabel;
  qint64 partialStartedAt = 0;        // epoch ms when the partial appeared; 0 while there is none
  // ms added to every time the provider reports: where the current task's time 0 stands on the
  // session clock, as the core's clock notices tell it.
  std::optional<qint64> clockOffset;
  qint64 lastEnd = 0;                 // end of the channel's latest final
  qint64 taskStartedMono = 0;         // monotonic ms when the current task began
  // One slot per final sentence received in the channel's current task, oldest first.
  std::deque<TranslationSlot> awaitingTranslation;

  void clearPartial() {
    partialStartedAt = 0;
    partial.clear();
    partialTranslation.clear();
    partialLabel.reset();
  }
};

struct LiveLines {
  PerChannel<ChannelLine> channel;
  std::optional<QString> status;
  std::optional<SpeakerTag> statusTag;  // the channel whose line set `status`, where recorded
  // The session clock stood at `clockAnchorMs` at the monotonic time `clockAnchorMono` (ms), as
  // the panel anchored it when its recording started; none before.
  std::optional<qint64> clockAnchorMs;
  qint64 clockAnchorMono = 0;

  ChannelLine& operator[](SpeakerTag t) { return channel[t]; }
  const ChannelLine& operator[](SpeakerTag t) const { return channel[t]; }
  void clearStatus() {
    status.reset();
    statusTag.reset();
  }
};

}  // namespace parlivo
