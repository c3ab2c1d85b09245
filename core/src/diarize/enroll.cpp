#include "diarize/enroll.h"

#include "storage/storage.h"

namespace orvelle::diarize {

Result<std::unique_ptr<SpeakerEmbedder>> enrolment_embedder(const EmbedderFactory& make) {
  std::unique_ptr<SpeakerEmbedder> embedder = make();
  // A stand-in for the missing speaker model makes no voiceprints.
  if (auto why = embedder->missing_model()) return Error(*why).context(kNoSpeakerModel);
  return embedder;
}

Result<int64_t> enroll_with(std::unique_ptr<SpeakerEmbedder> embedder, std::string_view name,
                            std::span<const float> samples) {
  // The placeholder would embed nothing as a zero vector: a voiceprint that is no voice.
  if (samples.empty()) return Error("no audio to enrol");
  std::vector<float> embedding = embedder->embed(samples);
  embedder.reset();
  if (embedding.empty()) return Error("empty embedding");
  storage::Storage* store = storage::ensure();
  if (store == nullptr) return Error("storage unavailable");
  return store->upsert_voiceprint(name, embedding);
}

Result<int64_t> enroll(std::string_view name, std::span<const float> samples, const EmbedderFactory& make) {
  if (samples.empty()) return Error("no audio to enrol");
  auto embedder = enrolment_embedder(make);  // lives for this call only
  if (!embedder) return std::move(embedder).error();
  return enroll_with(std::move(*embedder), name, samples);
}

}  // namespace orvelle::diarize
