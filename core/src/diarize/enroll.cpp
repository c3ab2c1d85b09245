#include "diarize/enroll.h"

#include "storage/storage.h"

namespace orvelle::diarize {
namespace {

// A stand-in for the missing speaker model makes no voiceprints.
Status usable(const SpeakerEmbedder& embedder) {
  if (auto why = embedder.missing_model()) return Error(*why).context(kNoSpeakerModel);
  return {};
}

// Embeds `samples` with `embedder` (dropped right after) and writes the voice.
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

}  // namespace

Result<int64_t> enroll(std::string_view name, std::span<const float> samples, const EmbedderFactory& make) {
  if (samples.empty()) return Error("no audio to enrol");
  std::unique_ptr<SpeakerEmbedder> embedder = make();  // lives for this call only
  if (auto s = usable(*embedder); !s) return std::move(s).error();
  return enroll_with(std::move(embedder), name, samples);
}

Result<int64_t> enroll_from_microphone(audio::Host& host, std::string_view name, uint32_t seconds,
                                       const audio::RecordTiming& timing, const EmbedderFactory& make) {
  // Before the recording, so that nobody speaks for nothing.
  std::unique_ptr<SpeakerEmbedder> embedder = make();
  if (auto s = usable(*embedder); !s) return std::move(s).error();
  auto recording = audio::record_seconds(host, seconds, timing);
  if (!recording) return std::move(recording).error();
  return enroll_with(std::move(embedder), name, *recording);
}

}  // namespace orvelle::diarize
