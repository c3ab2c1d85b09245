// The generic provider: a WebSocket service of the user's own ("generic": its "url" and
// "token"), the choice when no other provider is chosen; an empty configuration takes both from
// the environment (ASR_URL, ASR_TOKEN). It answers with plain text, so it has no event reader:
// every line that is not a JSON object is a final (transcript/transcript_intake.h).
#pragma once

#include "asr_seam/asr_provider.h"

namespace parlivo {

const AsrProvider& genericProvider();

}  // namespace parlivo
