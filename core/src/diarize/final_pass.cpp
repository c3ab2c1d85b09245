/*
 * Relabels a whole session from offline segments in two stages. Each segment first becomes a part
 * with its own embedding and either a roster label or a provisional one. The unnamed parts are
 * then summed per label, sorted by time heard, merged down and cleared of fragments, while the
 * parts themselves stay untouched. Each fold records the labels it swallowed, and a map built from
 * those records renames the parts as they are turned into events.
 */
#include "diarize/final_pass.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "common/diag.h"
#include "common/vector_math.h"
#include "diarize/flags.h"

namespace orvelle::diarize {
namespace {

// One usable offline segment with its label.
struct Part {
  std::string label;
  std::vector<float> embedding;  // possibly empty
  std::optional<std::string> name;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  // Stays 0 for a piece that no template matched.
  float score = 0;
  bool matched = false;
};

// One unnamed speaker label and the labels folded into it.
struct Agg {
  std::string label;
  std::vector<float> embedding;  // unit length
  std::vector<std::string> members;
  uint64_t total_ms = 0;
  uint32_t count = 0;
};

// There are 16 samples to a millisecond, so 1500 ms gives index 24000. A time too large to
// multiply saturates instead of wrapping to a small index, and the caller then limits the end to
// the audio held.
uint64_t sample_index(uint64_t ms) {
  return ms > std::numeric_limits<uint64_t>::max() / 16 ? std::numeric_limits<uint64_t>::max() : ms * 16;
}

Part label_segment(std::span<const float> samples, const offline::FinalSegment& seg,
                   const std::vector<EnrolledSpeaker>& roster, SpeakerEmbedder& embedder, uint64_t s, uint64_t e) {
  Part p;
  p.embedding = embedder.embed(samples.subspan(s, e - s));
  p.start_ms = seg.start_ms;
  p.end_ms = seg.end_ms;
  const EnrolledSpeaker* best = nullptr;
  float best_sim = 0;
  if (!p.embedding.empty()) {
    for (const auto& entry : roster) {
      if (entry.embedding.size() != p.embedding.size()) continue;
      const float sim = prefix_similarity(p.embedding, entry.embedding);
      // The null test accepts the first comparable template whatever its similarity, even a
      // negative one; the threshold below decides whether it counts.
      if (best == nullptr || sim > best_sim) best = &entry, best_sim = sim;
    }
  }
  if (best != nullptr && best_sim >= kFinalRosterMatch) {
    p.label = "roster:" + best->id;
    p.name = best->name;
    p.score = best_sim;
    p.matched = true;
  } else {
    // Offline speaker 0 becomes "ospk-1". A piece without an embedding also ends up here, since
    // nothing could be compared.
    p.label = "ospk-" + std::to_string(static_cast<int64_t>(seg.speaker) + 1);
  }
  return p;
}

// Folds list[x] into list[y]: weighted mean of the embeddings (by piece counts, at least 1),
// scaled to unit length; counts, totals and members carried over.
void fold(std::vector<Agg>& list, size_t x, size_t y) {
  Agg from = std::move(list[x]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(x));
  // The erase moved every later entry down by one: folding 0 into 2 must now write to index 1.
  if (y > x) --y;
  Agg& to = list[y];
  // With 3 pieces in the target and 1 in the source, each value becomes (3 * to + 1 * from) / 4,
  // so a short-lived label cannot pull a well-heard one far.
  const float wx = static_cast<float>(std::max<uint32_t>(from.count, 1));
  const float wy = static_cast<float>(std::max<uint32_t>(to.count, 1));
  const size_t n = std::min(from.embedding.size(), to.embedding.size());
  for (size_t i = 0; i < n; ++i) to.embedding[i] = (to.embedding[i] * wy + from.embedding[i] * wx) / (wx + wy);
  unit_scale(to.embedding);
  to.count += from.count;
  to.total_ms += from.total_ms;
  // The source's own label and all it had swallowed move across, so members stay a flat list and
  // one lookup finds the surviving label.
  to.members.push_back(std::move(from.label));
  for (auto& m : from.members) to.members.push_back(std::move(m));
}

// Unnamed labels with embeddings, in order of first appearance, each the unit mean of its pieces.
std::vector<Agg> aggregate(const std::vector<Part>& parts) {
  struct Sum {
    std::string label;
    std::vector<float> sum;
    uint32_t count = 0;
    uint64_t total = 0;
  };
  std::vector<Sum> sums;
  std::map<std::string, size_t> index;
  for (const auto& p : parts) {
    // Named pieces never take part in merging. A piece without an embedding adds nothing here, but
    // it still follows its label if other pieces of that label get it renamed.
    if (p.matched || p.embedding.empty()) continue;
    auto [it, fresh] = index.try_emplace(p.label, sums.size());
    if (fresh) sums.push_back({p.label, std::vector<float>(p.embedding.size(), 0.0f), 0, 0});
    Sum& s = sums[it->second];
    // The first piece of a label fixes the vector length; a piece of another length is left out of
    // the sum, the count and the total.
    if (s.sum.size() != p.embedding.size()) continue;
    for (size_t i = 0; i < s.sum.size(); ++i) s.sum[i] += p.embedding[i];
    ++s.count;
    s.total += p.end_ms > p.start_ms ? p.end_ms - p.start_ms : 0;
  }
  std::vector<Agg> out;
  for (auto& s : sums) {
    // Scaling the sum to unit length gives the direction of the mean, so no division by the count
    // is needed.
    unit_scale(s.sum);
    out.push_back({std::move(s.label), std::move(s.sum), {}, s.total, s.count});
  }
  return out;
}

// Needs a target of at least 1: the loop then runs only with two or more entries, which keeps the
// starting pair 0 and 1 valid. The later entry of the most similar pair is folded into the earlier
// one, so after the caller's sort the label that was originally heard at least as long survives.
void merge_down(std::vector<Agg>& list, size_t target) {
  while (list.size() > target) {
    size_t a = 0, b = 1;
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < list.size(); ++i) {
      for (size_t j = i + 1; j < list.size(); ++j) {
        const float sim = prefix_similarity(list[i].embedding, list[j].embedding);
        if (sim > best) best = sim, a = i, b = j;
      }
    }
    if (diar_log()) diag("[diar-offline] merge " + list[b].label + " -> " + list[a].label + " (sim=" + two_decimals(best) + ")");
    fold(list, b, a);
  }
}

void absorb_fragments(std::vector<Agg>& list) {
  while (list.size() >= 2) {
    // Either shortfall is enough: a single piece of 5000 ms is a fragment. Counts and times add up
    // in a fold, so two single pieces of 900 and 500 ms together make 2 pieces and 1400 ms and are
    // then kept.
    auto f = std::find_if(list.begin(), list.end(),
                          [](const Agg& g) { return g.count < kFragmentPieces || g.total_ms < kFragmentMs; });
    if (f == list.end()) return;
    const size_t fi = static_cast<size_t>(f - list.begin());
    std::optional<size_t> nearest;
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < list.size(); ++i) {
      if (i == fi) continue;
      const float sim = prefix_similarity(list[fi].embedding, list[i].embedding);
      if (sim > best) best = sim, nearest = i;
    }
    // Without a usable similarity, as when all are NaN, stopping here avoids finding the same
    // fragment forever.
    if (!nearest) return;
    if (diar_log()) {
      diag("[diar-offline] absorb " + list[fi].label + " (" + std::to_string(list[fi].count) + "x" +
           std::to_string(list[fi].total_ms) + "ms)");
    }
    fold(list, fi, *nearest);
  }
}

}  // namespace

std::vector<DiarEvent> final_pass_events(std::span<const float> samples,
                                         std::span<const offline::FinalSegment> segments,
                                         const std::vector<EnrolledSpeaker>& roster, SpeakerEmbedder& embedder,
                                         size_t live_clusters) {
  std::vector<Part> parts;
  for (const auto& seg : segments) {
    const uint64_t s = sample_index(seg.start_ms);
    const uint64_t e = std::min<uint64_t>(sample_index(seg.end_ms), samples.size());
    // A segment that is empty or starts past the end of the audio gives no event; for the rest,
    // the subspan taken later stays in bounds.
    if (e <= s) continue;
    parts.push_back(label_segment(samples, seg, roster, embedder, s, e));
  }

  // 0 live clusters give a target of 1, 5 give 5 and 20 give 12.
  const size_t target = live_clusters == 0 ? 1 : std::min(live_clusters, kFinalMaxSpeakers);
  std::vector<Agg> aggs = aggregate(parts);
  // A stable sort keeps labels of equal time in order of first appearance, so the result does not
  // vary between runs.
  std::stable_sort(aggs.begin(), aggs.end(), [](const Agg& x, const Agg& y) { return x.total_ms > y.total_ms; });
  merge_down(aggs, target);
  absorb_fragments(aggs);

  std::map<std::string, std::string> renamed;
  for (const auto& g : aggs) {
    for (const auto& m : g.members) renamed[m] = g.label;
  }
  std::vector<DiarEvent> events;
  events.reserve(parts.size());
  for (auto& p : parts) {
    auto it = renamed.find(p.label);
    DiarEvent ev{it != renamed.end() ? it->second : std::move(p.label), std::move(p.name), p.start_ms, p.end_ms,
                 p.score, p.matched, true};
    if (diar_log()) {
      diag("[diar-offline] " + ev.speaker_id + " " + std::to_string(ev.start_ms) + "-" + std::to_string(ev.end_ms) +
           "ms score=" + two_decimals(ev.score));
    }
    events.push_back(std::move(ev));
  }
  return events;
}

std::vector<DiarEvent> Diarizer::final_pass(std::span<const float> samples) {
  auto segments = final_deps_.diarize(samples);
  if (!segments) {
    diag("[diar-offline] skipped: " + segments.error().message());
    return {};
  }
  const std::vector<EnrolledSpeaker> roster =
      matches_voiceprints() ? final_deps_.load_roster() : std::vector<EnrolledSpeaker>{};
  return final_pass_events(samples, *segments, roster, *embedder_, identifier_.clusters().size());
}

}  // namespace orvelle::diarize
