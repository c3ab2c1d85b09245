// Speaker identification: an embedding is labelled as an enrolled voice or as a live cluster;
// growing clusters are relabelled when they turn out to be enrolled voices, and alike clusters
// are merged every sixth call. Relabels and merges queue up for the interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diarize/roster.h"

namespace orvelle::diarize {

struct Thresholds {
  float match;    // least similarity for an enrolled voice
  float cluster;  // least similarity to join a cluster and update it
  float near;     // least similarity to join a cluster without updating it
  float weak;     // least similarity for a one-member cluster to take a segment

  // near and weak derived from cluster: max(cluster − 0.05, 0.4) and max(cluster − 0.1, 0.4).
  static Thresholds from(float match, float cluster);
  // By the lower-cased speaker model file name: "resnet"/"titanet" 0.72/0.66, "eres2net"
  // 0.68/0.60, anything else 0.62/0.50.
  static Thresholds for_model(std::string_view file_name);
};

struct Cluster {
  std::string id;               // "spk-<n>", or "roster:<template id>" after relabelling
  std::vector<float> centroid;  // unit length
  uint32_t count = 0;           // segments assigned, merged members included
};

struct Identity {
  std::string id;
  std::optional<std::string> name;
  float score = 0;
  bool matched = false;  // the id is an enrolled voice's
};

using MergePair = std::pair<std::string, std::string>;  // (from, to)

// A score with two decimals, as the diagnostic lines write it.
std::string two_decimals(float v);

// A live template id, "e" and a number, never handed out twice in this process.
std::string next_live_template_id();

// Used by one diarizer thread only; no lock.
class Identifier {
 public:
  Identifier(Thresholds thresholds, const std::vector<EnrolledSpeaker>& roster);

  // Labels a non-empty embedding and updates clusters, merges and last embeddings.
  Identity identify(std::span<const float> embedding);

  // Replaces the templates by merge_templates(roster); clusters, merges, last embeddings and the
  // counters stay.
  void set_roster(const std::vector<EnrolledSpeaker>& roster);

  const std::vector<EnrolledSpeaker>& templates() const { return templates_; }
  // For enrolment, which renames templates and replaces their vectors in place.
  std::vector<EnrolledSpeaker>& templates() { return templates_; }
  // Appends a template with a new live id and returns that id; an empty embedding is refused.
  std::optional<std::string> add_template(std::string name, std::vector<float> embedding);

  const std::vector<Cluster>& clusters() const { return clusters_; }
  const std::vector<MergePair>& merges() const { return merges_; }
  // Removes and returns the pending relabels and merges, oldest first.
  std::vector<MergePair> take_merges();
  // The last embedding identification gave `id`, if any.
  const std::vector<float>* last_embedding(const std::string& id) const;
  const Thresholds& thresholds() const { return thresholds_; }

 private:
  Identity new_cluster(std::span<const float> e);
  Identity label_cluster(Cluster& c, float s);
  void merge_pass(Identity& result);

  Thresholds thresholds_;
  std::vector<EnrolledSpeaker> templates_;
  std::vector<Cluster> clusters_;
  std::vector<MergePair> merges_;
  std::map<std::string, std::vector<float>> last_embeddings_;
  uint32_t next_cluster_ = 0;
  uint32_t calls_since_merge_ = 0;
};

}  // namespace orvelle::diarize
