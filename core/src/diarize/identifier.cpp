/*
 * Gives each voice embedding a speaker identity, trying enrolled templates first and anonymous
 * clusters second. A template hit leaves the clusters alone; otherwise the nearest cluster is
 * updated, merely reported, or passed over for a new one, depending on similarity. A cluster that
 * has gathered enough evidence can take on a template's id, and similar clusters are joined every
 * few calls. Both kinds of id change are queued as pairs until the caller takes them, so that
 * labels already handed out can be corrected.
 */
#include "diarize/identifier.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/diag.h"
#include "common/utf8.h"
#include "common/vector_math.h"
#include "diarize/flags.h"

namespace orvelle::diarize {
namespace {

constexpr std::string_view kRosterPrefix = "roster:";
constexpr float kMarginOverOthers = 0.04f;
constexpr float kRelabelThreshold = 0.6f;
constexpr float kMergeThreshold = 0.75f;
constexpr uint32_t kMergeEvery = 6;

}  // namespace

std::string two_decimals(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// The two derived limits lie 0.05 and 0.1 below `cluster`, but not under 0.4: 0.66 gives 0.61 and
// 0.56, while 0.50 gives 0.45 and 0.40.
Thresholds Thresholds::from(float match, float cluster) {
  return {match, cluster, std::max(cluster - 0.05f, 0.4f), std::max(cluster - 0.1f, 0.4f)};
}

// Matches parts of the name regardless of case. The strictest pair is tested first and wins if a
// name fits both tests; an unknown model gets the loosest limits.
Thresholds Thresholds::for_model(std::string_view file_name) {
  const std::string lower = to_lower_unicode(file_name);
  if (lower.find("resnet") != std::string::npos || lower.find("titanet") != std::string::npos) {
    return from(0.72f, 0.66f);
  }
  if (lower.find("eres2net") != std::string::npos) return from(0.68f, 0.60f);
  return from(0.62f, 0.50f);
}

// The counter is shared by the whole process and atomic, so identifiers on different threads never
// issue the same id.
std::string next_live_template_id() {
  static std::atomic<uint64_t> issued{0};
  return "e" + std::to_string(issued.fetch_add(1) + 1);
}

Identifier::Identifier(Thresholds thresholds, const std::vector<EnrolledSpeaker>& roster)
    : thresholds_(thresholds), templates_(merge_templates(roster)) {}

void Identifier::set_roster(const std::vector<EnrolledSpeaker>& roster) { templates_ = merge_templates(roster); }

std::optional<std::string> Identifier::add_template(std::string name, std::vector<float> embedding) {
  if (embedding.empty()) return std::nullopt;
  std::string id = next_live_template_id();
  templates_.push_back({id, std::move(name), std::move(embedding)});
  return id;
}

// Leaves the queue empty, so each pair is handed out once.
std::vector<MergePair> Identifier::take_merges() { return std::exchange(merges_, {}); }

const std::vector<float>* Identifier::last_embedding(const std::string& id) const {
  auto it = last_embeddings_.find(id);
  return it == last_embeddings_.end() ? nullptr : &it->second;
}

Identity Identifier::identify(std::span<const float> e) {
  Identity result;
  bool decided = false;

  // An enrolled voice: the most similar template of this length, clearly ahead of every
  // template of another person.
  const EnrolledSpeaker* best = nullptr;
  float r = 0;
  for (const auto& t : templates_) {
    if (t.embedding.size() != e.size()) continue;
    const float s = prefix_similarity(t.embedding, e);
    if (best == nullptr || s > r) best = &t, r = s;
  }
  if (best != nullptr) {
    float others = 0;
    for (const auto& t : templates_) {
      if (same_person_name(t.name, best->name)) continue;
      others = std::max(others, prefix_similarity(t.embedding, e));
    }
    // Templates of the same person do not compete, but another person's must trail by 0.04: 0.70
    // against 0.67 is refused even with a match limit of 0.62, and the voice goes to the clusters.
    if (r >= thresholds_.match && r >= others + kMarginOverOthers) {
      result = {std::string(kRosterPrefix) + best->id, best->name, r, true};
      decided = true;
    }
  }

  if (!decided) {
    Cluster* chosen = nullptr;
    float s = 0;
    for (auto& c : clusters_) {
      const float v = prefix_similarity(c.centroid, e);
      if (chosen == nullptr || v > s) chosen = &c, s = v;
    }
    if (chosen == nullptr) {
      result = new_cluster(e);
    } else if (s >= thresholds_.cluster) {
      chosen->centroid = blend(chosen->centroid, e, 0.7f);
      unit_scale(chosen->centroid);
      ++chosen->count;
      result = label_cluster(*chosen, s);
    } else if (s >= thresholds_.near) {
      result = label_cluster(*chosen, s);
    } else if (chosen->count > 1 || s < thresholds_.weak) {
      result = new_cluster(e);
    } else {
      chosen->centroid = blend(chosen->centroid, e, 0.5f);
      unit_scale(chosen->centroid);
      ++chosen->count;
      result = label_cluster(*chosen, s);
    }
  }

  // Kept for template hits as well, so that a later enrolment can look up the voice by its label.
  last_embeddings_[result.id].assign(e.begin(), e.end());
  if (++calls_since_merge_ >= kMergeEvery) {
    calls_since_merge_ = 0;
    merge_pass(result);
  }
  return result;
}

Identity Identifier::new_cluster(std::span<const float> e) {
  // Numbering from a counter instead of the list size keeps an id from being reused after a merge
  // shrinks the list.
  ++next_cluster_;
  Cluster c{"spk-" + std::to_string(next_cluster_), std::vector<float>(e.begin(), e.end()), 1};
  unit_scale(c.centroid);
  clusters_.push_back(std::move(c));
  return {clusters_.back().id, std::nullopt, 1.0f, false};
}

Identity Identifier::label_cluster(Cluster& c, float s) {
  if (c.id.starts_with(kRosterPrefix)) {
    const std::string_view tid = std::string_view(c.id).substr(kRosterPrefix.size());
    for (const auto& t : templates_) {
      // If a roster reload removed the template, the search falls through and the cluster may be
      // matched to another one or reported without a name.
      if (t.id == tid) return {c.id, t.name, s, true};
    }
  }
  if (c.count > 1) {
    const EnrolledSpeaker* best = nullptr;
    float q = 0;
    for (const auto& t : templates_) {
      if (t.embedding.size() != c.centroid.size()) continue;
      const float v = prefix_similarity(t.embedding, c.centroid);
      if (best == nullptr || v > q) best = &t, q = v;
    }
    // Compares the centroid, not the current embedding, and needs at least two embeddings behind
    // it. The pair must be queued before the id changes, since it carries the old one.
    if (best != nullptr && q >= kRelabelThreshold) {
      std::string to = std::string(kRosterPrefix) + best->id;
      merges_.emplace_back(c.id, to);
      c.id = to;
      return {std::move(to), best->name, q, true};
    }
  }
  return {c.id, std::nullopt, s, false};
}

void Identifier::merge_pass(Identity& result) {
  std::vector<MergePair> recorded;
  // Each merge restarts the scan, because the erase invalidates the references and the new
  // centroid may now resemble clusters already passed.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < clusters_.size() && !merged; ++i) {
      for (size_t j = i + 1; j < clusters_.size() && !merged; ++j) {
        Cluster& a = clusters_[i];
        Cluster& b = clusters_[j];
        if (a.count < 2 || b.count < 2) continue;
        const float sim = prefix_similarity(a.centroid, b.centroid);
        // Written as a negation so that a NaN similarity is skipped too.
        if (!(sim >= kMergeThreshold)) continue;
        const size_t n = std::min(a.centroid.size(), b.centroid.size());
        const auto ca = static_cast<float>(a.count), cb = static_cast<float>(b.count);
        for (size_t k = 0; k < n; ++k) a.centroid[k] = (a.centroid[k] * ca + b.centroid[k] * cb) / (ca + cb);
        unit_scale(a.centroid);
        a.count += b.count;
        // Both the pair and the log line read `b`, so they come before the erase that destroys it.
        recorded.emplace_back(b.id, a.id);
        if (diar_log()) diag("[diar] merge " + b.id + " -> " + a.id + " (sim=" + two_decimals(sim) + ")");
        clusters_.erase(clusters_.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
    }
  }
  for (const auto& [from, to] : recorded) {
    if (result.id == from) {
      result.id = to;
      break;
    }
  }
  // Order matters to the reader of the queue: a later pair may rename the id that an earlier one
  // produced.
  merges_.insert(merges_.end(), recorded.begin(), recorded.end());
}

}  // namespace orvelle::diarize
