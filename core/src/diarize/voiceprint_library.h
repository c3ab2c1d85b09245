// The voiceprint library calls (beside the roster they reload): the store's voiceprint operations, each opening the store first,
// followed by a roster reload of every running diarizer when they changed something. While the
// store cannot be opened they succeed without effect (and still reload).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "storage/storage.h"

namespace orvelle::diarize {

// Every stored voiceprint, ascending id; empty while the store cannot be opened. No reload.
Result<std::vector<storage::VoiceprintRow>> list_voiceprints();
Status delete_voiceprint(int64_t id);
// The name trimmed; "empty name" and "duplicate name" as the store decides (no reload then).
Status rename_voiceprint(int64_t id, std::string_view name);
Status set_voiceprint_groups(int64_t id, std::string_view groups);
// Every voiceprint named `old_name` (trimmed, exactly) takes `new_name`; how many did.
Result<uint32_t> rename_voiceprint_by_name(std::string_view old_name, std::string_view new_name);

}  // namespace orvelle::diarize
