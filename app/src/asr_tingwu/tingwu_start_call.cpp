/*
 * Starts a Tingwu recognition stream: the configuration and the channel's tag are packed into the
 * arguments of one bridge call, and the caller owns the stream that comes back.
 */
#include "asr_tingwu/tingwu_start_call.h"

#include "core_client/call_args.h"
#include "core_client/core_client.h"

namespace parlivo {

// A field added to the struct must be written here too, since nothing ties the two lists together.
void writeRecord(CallArgs& args, const TingwuStartConfig& c) {
  args.member("accessKeyId") << c.accessKeyId;
  args.member("accessKeySecret") << c.accessKeySecret;
  args.member("appKey") << c.appKey;
  args.member("diarizationEnabled") << c.diarizationEnabled;
  args.member("languageHints") << c.languageHints;
  args.member("outputLevel") << c.outputLevel;
  args.member("phraseId") << c.phraseId;
  args.member("region") << c.region;
  args.member("securityToken") << c.securityToken;
  args.member("sourceLanguage") << c.sourceLanguage;
  args.member("speakerCount") << c.speakerCount;
  args.member("translationTargets") << c.translationTargets;
}

std::unique_ptr<LineStream> startTingwu(CoreClient& core, const TingwuStartConfig& config, SpeakerTag tag) {
  return core.startRecognition("api::stream::start_tingwu", callArgs(config, tag));
}

}  // namespace parlivo
