// Placeholder until the recognition registry exists: fed audio goes nowhere.
#include "stream/feed.h"

namespace orvelle::stream {

void feed_audio(SpeakerTag, std::vector<uint8_t>) {}

}  // namespace orvelle::stream
