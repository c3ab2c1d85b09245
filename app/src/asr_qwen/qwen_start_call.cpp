/*
 * Names the members of Qwen's start record for the bridge and starts recognition with the record
 * and the speaker tag; the caller owns the stream it gets back.
 */
#include "asr_qwen/qwen_start_call.h"

#include "core_client/call_args.h"
#include "core_client/core_client.h"

namespace parlivo {

void writeRecord(CallArgs& args, const QwenStartConfig& c) {
  args.member("apiKey") << c.apiKey;
  args.member("languageHints") << c.languageHints;
  args.member("model") << c.model;
  args.member("url") << c.url;
  args.member("vocabulary") << c.vocabulary;
}

std::unique_ptr<LineStream> startQwen(CoreClient& core, const QwenStartConfig& config, SpeakerTag tag) {
  return core.startRecognition("api::stream::start_qwen", callArgs(config, tag));
}

}  // namespace parlivo
