/*
 * Wraps the store's voiceprint operations so that a successful change also reaches the running
 * diarizers. Changes go through one helper that opens the store, runs the operation and reloads
 * the rosters; listing bypasses it because it alters nothing.
 */
#include "diarize/voiceprint_library.h"

#include <algorithm>
#include <limits>

#include "diarize/service.h"

namespace orvelle::diarize {
namespace {

// Runs a changing store operation; a success (or no store) reloads every roster.
template <class Op>
Status change(Op op) {
  if (storage::Storage* store = storage::ensure()) {
    // Returning here passes the store's error on and skips the reload.
    if (auto s = op(*store); !s) return s;
  }
  reload_roster_all();
  return {};
}

}  // namespace

Result<std::vector<storage::VoiceprintRow>> list_voiceprints() {
  storage::Storage* store = storage::ensure();
  if (store == nullptr) return std::vector<storage::VoiceprintRow>{};
  return store->list_voiceprints();
}

Status delete_voiceprint(int64_t id) {
  return change([&](storage::Storage& s) { return s.delete_voiceprint(id); });
}

Status rename_voiceprint(int64_t id, std::string_view name) {
  return change([&](storage::Storage& s) { return s.rename_voiceprint(id, name); });
}

Status set_voiceprint_groups(int64_t id, std::string_view groups) {
  return change([&](storage::Storage& s) { return s.set_voiceprint_groups(id, groups); });
}

Result<uint32_t> rename_voiceprint_by_name(std::string_view old_name, std::string_view new_name) {
  // The count leaves the lambda by reference, since change carries only a Status; without a store
  // it stays 0.
  uint64_t changed = 0;
  auto s = change([&](storage::Storage& st) -> Status {
    auto n = st.rename_voiceprint_named(old_name, new_name);
    if (!n) return std::move(n).error();
    changed = *n;
    return {};
  });
  if (!s) return std::move(s).error();
  // A count beyond 32 bits is reported as the maximum instead of wrapping round.
  return static_cast<uint32_t>(std::min<uint64_t>(changed, std::numeric_limits<uint32_t>::max()));
}

}  // namespace orvelle::diarize
