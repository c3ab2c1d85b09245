#include "api/diarize.h"

#include "api/register.h"
#include "diarize/roster.h"
#include "diarize/service.h"

namespace orvelle::api::diarize {
namespace dz = orvelle::diarize;

DiarSegment to_segment(SpeakerTag tag, const dz::DiarEvent& e) {
  return {tag, e.start_ms, e.end_ms, e.speaker_id, e.speaker_name, e.score, e.matched, e.final};
}

Status start_diarization(SpeakerTag tag, bridge::Sink<DiarSegment> sink) {
  return dz::start(tag, [tag, sink = std::move(sink)](const dz::DiarEvent& e) { sink.add(to_segment(tag, e)); });
}

void stop_diarization(SpeakerTag tag) { dz::stop(tag); }

std::vector<DiarMerge> take_diar_merges(SpeakerTag tag) {
  std::vector<DiarMerge> out;
  for (auto& [from, to] : dz::take_merges(tag)) out.push_back({std::move(from), std::move(to)});
  return out;
}

std::optional<SpeakerMatch> identify_speaker(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms) {
  auto id = dz::identify_range(tag, static_cast<int32_t>(start_ms), static_cast<int32_t>(end_ms));
  if (!id) return std::nullopt;
  return SpeakerMatch{std::move(id->id), std::move(id->name), id->score, id->matched};
}

std::optional<std::vector<float>> embed_range(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms) {
  return dz::embed_range(tag, static_cast<int32_t>(start_ms), static_cast<int32_t>(end_ms));
}

void set_active_speaker_groups(std::vector<std::string> groups) { dz::set_active_groups(groups); }

}  // namespace orvelle::api::diarize

namespace orvelle::api {

void register_diarize(bridge::Registry& r) {
  namespace d = diarize;
  r.add("api::diarize::start_diarization", {"tag", "sink"}, &d::start_diarization);
  r.add("api::diarize::stop_diarization", {"tag"}, &d::stop_diarization);
  r.add("api::diarize::take_diar_merges", {"tag"}, &d::take_diar_merges);
  r.add("api::diarize::identify_speaker", {"tag", "startMs", "endMs"}, &d::identify_speaker);
  r.add("api::diarize::embed_range", {"tag", "startMs", "endMs"}, &d::embed_range);
  r.add("api::diarize::set_active_speaker_groups", {"groups"}, &d::set_active_speaker_groups);
}

}  // namespace orvelle::api
