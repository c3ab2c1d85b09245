// The end-of-session pass. The offline diarization engine is not built yet, so the pass finds
// nothing and a stopped diarizer sends only its live events.
#include "diarize/diarizer.h"

namespace orvelle::diarize {

std::vector<DiarEvent> Diarizer::final_pass(std::span<const float>) { return {}; }

}  // namespace orvelle::diarize
