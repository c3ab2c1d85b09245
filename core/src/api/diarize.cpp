/*
 * Adapts the bridge's calls to the diarization service, the voiceprint store and the speaker
 * model. Channel functions pass a tag, often with a millisecond range, down and turn the results
 * into the bridge's records; live events take the opposite path, through a callback that owns the
 * bridge's sink. Voiceprint functions hand back the error of the layer below as it is, and the two
 * enrolments that return an id reload the rosters once they succeed.
 */
#include "api/diarize.h"

#include <algorithm>
#include <limits>

#include "api/register.h"
#include "audio/device.h"
#include "audio/microphone_enrol.h"
#include "diarize/enroll.h"
#include "diarize/roster.h"
#include "diarize/service.h"
#include "diarize/voiceprint_backup.h"
#include "diarize/voiceprint_library.h"
#include "voiceprint/model_file.h"
#include "voiceprint/sherpa_embedder.h"

namespace orvelle::api::diarize {
namespace dz = orvelle::diarize;

// The tag comes from the caller, not from the event, so each channel's callback must pass its own.
DiarSegment to_segment(SpeakerTag tag, const dz::DiarEvent& e) {
  return {tag, e.start_ms, e.end_ms, e.speaker_id, e.speaker_name, e.score, e.matched, e.final};
}

Status start_diarization(SpeakerTag tag, bridge::Sink<DiarSegment> sink) {
  // The callback takes over the sink; when the service discards the callback, the sink goes with
  // it and the event stream ends.
  return dz::start(tag, [tag, sink = std::move(sink)](const dz::DiarEvent& e) { sink.add(to_segment(tag, e)); });
}

void stop_diarization(SpeakerTag tag) { dz::stop(tag); }

std::vector<DiarMerge> take_diar_merges(SpeakerTag tag) {
  std::vector<DiarMerge> out;
  for (auto& [from, to] : dz::take_merges(tag)) out.push_back({std::move(from), std::move(to)});
  return out;
}

// An empty result and a result with matched false are different answers, so a caller must check
// both; score and matched are passed on as the service set them.
std::optional<SpeakerMatch> identify_speaker(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms) {
  // Start and end must stay at or below 2,147,483,647 ms (about 24.8 days); 3,000,000,000 would
  // reach the service as -1,294,967,296.
  auto id = dz::identify_range(tag, static_cast<int32_t>(start_ms), static_cast<int32_t>(end_ms));
  if (!id) return std::nullopt;
  return SpeakerMatch{std::move(id->id), std::move(id->name), id->score, id->matched};
}

std::optional<std::vector<float>> embed_range(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms) {
  return dz::embed_range(tag, static_cast<int32_t>(start_ms), static_cast<int32_t>(end_ms));
}

void set_active_speaker_groups(std::vector<std::string> groups) { dz::set_active_groups(groups); }

std::vector<WindowSegment> diarize_window(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms) {
  std::vector<WindowSegment> out;
  for (const auto& s : dz::diarize_window(tag, static_cast<int32_t>(start_ms), static_cast<int32_t>(end_ms))) {
    out.push_back({static_cast<int32_t>(static_cast<uint32_t>(s.start_ms)),
                   static_cast<int32_t>(static_cast<uint32_t>(s.end_ms)), s.speaker});
  }
  return out;
}

void enroll_speaker(SpeakerTag tag, std::string label, std::string name) {
  dz::enroll_live(tag, std::move(label), std::move(name));
}

// Takes 64-bit times and passes them on without narrowing, unlike the 32-bit range calls above.
bool enroll_speaker_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms, std::string name) {
  return dz::enroll_range(tag, start_ms, end_ms, std::move(name));
}

Result<int64_t> enroll_voiceprint(std::string name, std::vector<float> samples) {
  auto id = dz::enroll(name, samples);
  // The reload runs only after success, so a failed enrolment leaves the rosters alone; the id or
  // the error is returned either way.
  if (id) dz::reload_roster_all();
  return id;
}

Result<int64_t> enroll_from_microphone(std::string name, uint32_t seconds) {
  auto id = audio::enroll_from_microphone(*audio::platform_host(), name, seconds);
  if (id) dz::reload_roster_all();
  return id;
}

// Attempts a load instead of merely looking for a file, so ok reflects the outcome of that load.
// The location is filled in either way, and problem stays empty on success.
SpeakerModelStatus speaker_model_status() {
  auto model = voiceprint::SherpaEmbedder::load();
  SpeakerModelStatus status{model.ok(), voiceprint::model_location(), std::nullopt};
  if (!model) status.problem = model.error().message();
  return status;
}

Result<std::vector<VoiceprintInfo>> list_voiceprints() {
  auto rows = dz::list_voiceprints();
  if (!rows) return std::move(rows).error();
  std::vector<VoiceprintInfo> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    // Only the embedding's length is listed, not its values: 192 floats give dim 192. The clamp
    // keeps a length beyond 32 bits from wrapping to a small number.
    const auto dim = static_cast<uint32_t>(std::min<size_t>(r.embedding.size(), std::numeric_limits<uint32_t>::max()));
    out.push_back({r.id, std::move(r.name), dim, std::move(r.groups)});
  }
  return out;
}

Status rename_voiceprint(int64_t id, std::string name) { return dz::rename_voiceprint(id, name); }

Result<uint32_t> rename_voiceprint_by_name(std::string old_name, std::string new_name) {
  return dz::rename_voiceprint_by_name(old_name, new_name);
}

Status delete_voiceprint(int64_t id) { return dz::delete_voiceprint(id); }

Status set_voiceprint_groups(int64_t id, std::string groups) { return dz::set_voiceprint_groups(id, groups); }

Result<std::string> export_voiceprints() { return dz::export_voiceprints(); }

Result<uint32_t> import_voiceprints(std::string text) { return dz::import_voiceprints(text); }

}  // namespace orvelle::api::diarize

namespace orvelle::api {

// Callers see these names, which are independent of the C++ ones: start_ms is published as
// startMs, and the text parameter of import_voiceprints as json. Each list must follow parameter
// order, because arguments arrive by position.
void register_diarize(bridge::Registry& r) {
  namespace d = diarize;
  r.add("api::diarize::start_diarization", {"tag", "sink"}, &d::start_diarization);
  r.add("api::diarize::stop_diarization", {"tag"}, &d::stop_diarization);
  r.add("api::diarize::take_diar_merges", {"tag"}, &d::take_diar_merges);
  r.add("api::diarize::identify_speaker", {"tag", "startMs", "endMs"}, &d::identify_speaker);
  r.add("api::diarize::embed_range", {"tag", "startMs", "endMs"}, &d::embed_range);
  r.add("api::diarize::set_active_speaker_groups", {"groups"}, &d::set_active_speaker_groups);
  r.add("api::diarize::diarize_window", {"tag", "startMs", "endMs"}, &d::diarize_window);
  r.add("api::diarize::enroll_speaker", {"tag", "label", "name"}, &d::enroll_speaker);
  r.add("api::diarize::enroll_speaker_range", {"tag", "startMs", "endMs", "name"}, &d::enroll_speaker_range);
  r.add("api::diarize::enroll_voiceprint", {"name", "samples"}, &d::enroll_voiceprint);
  r.add("api::diarize::enroll_from_microphone", {"name", "seconds"}, &d::enroll_from_microphone);
  r.add("api::diarize::speaker_model_status", {}, &d::speaker_model_status);
  r.add("api::diarize::list_voiceprints", {}, &d::list_voiceprints);
  r.add("api::diarize::rename_voiceprint", {"id", "name"}, &d::rename_voiceprint);
  r.add("api::diarize::rename_voiceprint_by_name", {"oldName", "newName"}, &d::rename_voiceprint_by_name);
  r.add("api::diarize::delete_voiceprint", {"id"}, &d::delete_voiceprint);
  r.add("api::diarize::set_voiceprint_groups", {"id", "groups"}, &d::set_voiceprint_groups);
  r.add("api::diarize::export_voiceprints", {}, &d::export_voiceprints);
  r.add("api::diarize::import_voiceprints", {"json"}, &d::import_voiceprints);
}

}  // namespace orvelle::api
