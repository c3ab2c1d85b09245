// The end-of-session pass: the whole session diarized offline, its speakers named from the
// roster, the unnamed ones merged down to about as many as the live diarizer found and their
// fragments absorbed, as one final event per offline segment.
#pragma once

#include <span>
#include <vector>

#include "diarize/diarizer.h"
#include "diarize/diarizer_embedder.h"
#include "diarize/roster.h"
#include "offline/final_segment.h"

namespace orvelle::diarize {

inline constexpr float kFinalRosterMatch = 0.66f;  // least similarity to name a piece
inline constexpr size_t kFinalMaxSpeakers = 12;    // cap of the merge target
inline constexpr uint64_t kFragmentMs = 1200;      // speakers heard less are absorbed
inline constexpr uint32_t kFragmentPieces = 2;     // ... and so are speakers of fewer pieces

// The events of the pass for start-sorted offline `segments` of `samples` (sample 0 = session
// start): each segment is embedded with `embedder` and named from `roster`, or labelled
// "ospk-<speaker + 1>"; unnamed labels are merged down to `live_clusters` (1 when none, at most
// 12), then fragments are folded into their nearest label. Deterministic: unnamed labels are
// aggregated in order of first appearance.
std::vector<DiarEvent> final_pass_events(std::span<const float> samples,
                                         std::span<const offline::FinalSegment> segments,
                                         const std::vector<EnrolledSpeaker>& roster, SpeakerEmbedder& embedder,
                                         size_t live_clusters);

}  // namespace orvelle::diarize
