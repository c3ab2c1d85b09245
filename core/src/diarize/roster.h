// The roster of enrolled voices: stored voiceprints of the active speaker groups, folded per
// person into identification templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvelle::diarize {

// One roster entry, and equally one identification template.
struct EnrolledSpeaker {
  std::string id;    // stored voiceprint: its row id in decimal; live enrolment: "e" and a number
  std::string name;  // as stored
  std::vector<float> embedding;
};

// Replaces the process-wide active groups with the trimmed, non-empty names (order and repeats
// kept), then asks every running diarizer to reload its roster.
void set_active_groups(const std::vector<std::string>& groups);

// A copy of the active groups (empty: no filter).
std::vector<std::string> active_groups();

// Whether a voiceprint whose groups text is `groups` passes the filter of `active`: always when
// `active` is empty, else when one comma-separated, trimmed piece equals an active name exactly.
bool in_groups(std::string_view groups, const std::vector<std::string>& active);

// The roster as the store and the active groups give it now, in ascending id order. Never opens
// the store: empty until some call has opened it, and empty when listing fails.
std::vector<EnrolledSpeaker> load_roster();

// Folds entries of one person into one template: an entry joins the first template of the same
// embedding length and the same name (ASCII letters folded), whose running sum it resembles at
// cosine 0.55 or more; joined templates become their normalised mean, single ones stay exactly as
// stored. Entries with an empty embedding never become templates.
std::vector<EnrolledSpeaker> merge_templates(const std::vector<EnrolledSpeaker>& roster);

// Equal byte lengths and equal bytes once ASCII A-Z are folded to lower case: one person's name.
bool same_person_name(std::string_view a, std::string_view b);

}  // namespace orvelle::diarize
