// Enrolment decisions of a running diarizer: live (a heard speaker's label) and range (an
// embedding of a stretch of the session). Names are compared byte for byte, untrimmed.
#include "common/diag.h"
#include "common/vector_math.h"
#include "diarize/diarizer.h"

namespace orvelle::diarize {
namespace {

constexpr float kRenameSimilarity = 0.8f;  // a template this alike is the same voice: renamed
constexpr float kSameVoice = 0.5f;         // the name's template must be at least this alike

EnrolledSpeaker* first_named(std::vector<EnrolledSpeaker>& templates, const std::string& name) {
  for (auto& t : templates) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool refused_without_model(const Diarizer& d, const std::string& name) {
  if (d.matches_voiceprints()) return false;
  diag("[voiceprint] refuse '" + name + "': no speaker model");
  return true;
}

}  // namespace

std::optional<std::vector<float>> Diarizer::enroll(const std::string& label, const std::string& name) {
  if (refused_without_model(*this, name)) return std::nullopt;
  const std::vector<float>* last = identifier_.last_embedding(label);
  if (last == nullptr) return std::nullopt;
  std::vector<float> v = *last;
  auto& templates = identifier_.templates();
  for (auto& t : templates) {
    if (t.name == name) continue;
    if (prefix_similarity(t.embedding, v) >= kRenameSimilarity) {
      t.name = name;
      return v;
    }
  }
  if (const EnrolledSpeaker* same = first_named(templates, name); same != nullptr) {
    if (prefix_similarity(same->embedding, v) < kSameVoice) {
      diag("[voiceprint] refuse '" + name + "': name belongs to another voice");
      return std::nullopt;
    }
  }
  if (!identifier_.add_template(name, v)) return std::nullopt;
  return v;
}

bool Diarizer::enroll_embedding(const std::string& name, std::span<const float> w) {
  if (w.empty() || refused_without_model(*this, name)) return false;
  auto& templates = identifier_.templates();
  if (EnrolledSpeaker* same = first_named(templates, name); same != nullptr) {
    if (same->embedding.empty() || prefix_similarity(same->embedding, w) < kSameVoice) {
      diag("[voiceprint] refuse '" + name + "': different voice");
      return false;
    }
    same->embedding = blend(same->embedding, w, 0.5f);
    unit_scale(same->embedding);
    return true;
  }
  std::vector<float> unit(w.begin(), w.end());
  unit_scale(unit);
  return identifier_.add_template(name, std::move(unit)).has_value();
}

}  // namespace orvelle::diarize
