// Placeholder until the diarizer exists: fed audio goes nowhere.
#include "diarize/feed.h"

namespace orvelle::diarize {

void feed(SpeakerTag, std::span<const float>) {}

}  // namespace orvelle::diarize
