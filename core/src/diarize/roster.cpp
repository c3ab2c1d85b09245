/*
 * Decides which stored voiceprints take part in identification and folds them into templates. The
 * active group names are shared process state behind a lock; changing them asks the running
 * diarizers to reload. load_roster() filters the stored rows by a copy of those names, and
 * merge_templates() then joins entries that agree in both name and voice.
 */
#include "diarize/roster.h"

#include <mutex>

#include "common/utf8.h"
#include "common/vector_math.h"
#include "diarize/service.h"
#include "storage/storage.h"

namespace orvelle::diarize {
namespace {

// The active group names; guarded by its own lock, held only to copy or replace the list.
struct ActiveGroups {
  std::mutex mu;
  std::vector<std::string> names;
};

ActiveGroups& active() {
  static auto* g = new ActiveGroups();  // lives for the process
  return *g;
}

}  // namespace

void set_active_groups(const std::vector<std::string>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) {
    const std::string_view t = trim_unicode(g);
    if (!t.empty()) names.emplace_back(t);
  }
  {
    std::lock_guard lock(active().mu);
    active().names = std::move(names);
  }
  // Sent after the new list is in place and the lock is released, so a reload that follows sees
  // the new names and can take the lock.
  reload_roster_all();
}

std::vector<std::string> active_groups() {
  std::lock_guard lock(active().mu);
  return active().names;
}

bool in_groups(std::string_view groups, const std::vector<std::string>& active_names) {
  if (active_names.empty()) return true;
  size_t start = 0;
  // The <= lets the last piece through even when it is empty; start then passes the end and the
  // loop stops. With "red, blue" and an active "blue", the second piece matches once trimmed.
  while (start <= groups.size()) {
    size_t comma = groups.find(',', start);
    if (comma == std::string_view::npos) comma = groups.size();
    const std::string_view piece = trim_unicode(groups.substr(start, comma - start));
    if (!piece.empty()) {
      for (const auto& a : active_names) {
        if (piece == a) return true;
      }
    }
    start = comma + 1;
  }
  return false;
}

std::vector<EnrolledSpeaker> load_roster() {
  storage::Storage* store = storage::current();
  if (store == nullptr) return {};
  // One copy serves the whole loop, so a concurrent change cannot filter rows by two different
  // lists.
  const std::vector<std::string> groups = active_groups();
  auto rows = store->list_voiceprints();
  if (!rows) return {};
  std::vector<EnrolledSpeaker> out;
  for (auto& r : *rows) {
    if (!in_groups(r.groups, groups)) continue;
    out.push_back({std::to_string(r.id), std::move(r.name), std::move(r.embedding)});
  }
  return out;
}

bool same_person_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::vector<EnrolledSpeaker> merge_templates(const std::vector<EnrolledSpeaker>& roster) {
  std::vector<EnrolledSpeaker> templates;
  std::vector<int> counts;
  for (const auto& entry : roster) {
    if (entry.embedding.empty()) continue;  // an empty vector is no voice to match
    bool joined = false;
    // The first fitting template wins, so roster order matters, and a joined entry's own id is
    // dropped. Entries of one name whose voices differ stay separate templates.
    for (size_t t = 0; t < templates.size() && !joined; ++t) {
      EnrolledSpeaker& tpl = templates[t];
      if (tpl.embedding.size() != entry.embedding.size() || !same_person_name(tpl.name, entry.name)) continue;
      const auto cos = cosine_similarity(tpl.embedding, entry.embedding);
      // Written as a negated >= so that a NaN similarity is turned away too.
      if (!cos || !(*cos >= 0.55f)) continue;
      // The plain sum can stand for the mean until the end, since cosine ignores length. Unit
      // vectors (1, 0) and (0.6, 0.8) have cosine 0.6 and join as (1.6, 0.8), which finally
      // becomes about (0.894, 0.447).
      for (size_t k = 0; k < entry.embedding.size(); ++k) tpl.embedding[k] += entry.embedding[k];
      ++counts[t];
      joined = true;
    }
    if (!joined) {
      templates.push_back(entry);
      counts.push_back(1);
    }
  }
  for (size_t t = 0; t < templates.size(); ++t) {
    if (counts[t] < 2) continue;
    for (float& x : templates[t].embedding) x /= static_cast<float>(counts[t]);
    unit_scale(templates[t].embedding);
  }
  return templates;
}

}  // namespace orvelle::diarize
