/*
 * Chains three steps, each ending the call with its own error: obtaining the embedder, recording,
 * and enrolling the samples under the name, whose result is returned unchanged.
 */
#include "audio/microphone_enrol.h"

namespace orvelle::audio {

Result<int64_t> enroll_from_microphone(Host& host, std::string_view name, uint32_t seconds,
                                       const RecordTiming& timing, const diarize::EmbedderFactory& make) {
  // Before the recording, so that nobody speaks for nothing.
  auto embedder = diarize::enrolment_embedder(make);
  if (!embedder) return std::move(embedder).error();
  auto recording = record_seconds(host, seconds, timing);
  if (!recording) return std::move(recording).error();
  return diarize::enroll_with(std::move(*embedder), name, *recording);
}

}  // namespace orvelle::audio
