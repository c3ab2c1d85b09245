/*
 * Starts the generic service's stream by handing the core client the bridge call's name with the
 * address, token and channel tag.
 */
#include "asr_generic/generic_start_call.h"

#include "core_client/call_args.h"
#include "core_client/core_client.h"

namespace parlivo {

std::unique_ptr<LineStream> startStreaming(CoreClient& core, const QString& address, const QString& token,
                                           SpeakerTag tag) {
  return core.startRecognition("api::stream::start_streaming", callArgs(address, token, tag));
}

}  // namespace parlivo
