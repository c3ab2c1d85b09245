// The bleed detector: how strongly the newest microphone audio follows the newest system audio.
#pragma once

#include "aec/ring.h"

namespace orvelle::aec {

// The data path withholds a microphone chunk from recognition at this value or above.
inline constexpr float kBleedThreshold = 0.6f;

// The largest correlation (negative counts as 0) between the last 64 ms of the microphone ring and
// the reference ring at every delay from 0 to 300 ms, both reduced to 4 kHz; 0 while the
// microphone ring holds fewer than 1,024 samples or the reference fewer than 5,824. Takes the two
// ring locks one after the other, for the copies only.
float bleed_correlation(const Rings& rings);

}  // namespace orvelle::aec
