#include "diarize/enroll.h"

#include "storage/storage.h"

namespace orvelle::diarize {

Result<int64_t> enroll(std::string_view name, std::span<const float> samples, const EmbedderFactory& make) {
  // The placeholder would embed nothing as a zero vector: a voiceprint that is no voice.
  if (samples.empty()) return Error("no audio to enrol");
  std::vector<float> embedding;
  {
    std::unique_ptr<SpeakerEmbedder> embedder = make();  // lives for this call only
    embedding = embedder->embed(samples);
  }
  if (embedding.empty()) return Error("empty embedding");
  storage::Storage* store = storage::ensure();
  if (store == nullptr) return Error("storage unavailable");
  return store->upsert_voiceprint(name, embedding);
}

Result<int64_t> enroll_from_microphone(audio::Host& host, std::string_view name, uint32_t seconds,
                                       const audio::RecordTiming& timing, const EmbedderFactory& make) {
  auto recording = audio::record_seconds(host, seconds, timing);
  if (!recording) return std::move(recording).error();
  return enroll(name, *recording, make);
}

}  // namespace orvelle::diarize
