// The voiceprint backup: the whole collection as compact JSON text, and its import.
//
//   {"model":"campplus","version":1,"voiceprints":[{"embedding":[0.5,1.0],"groups":"","name":"Ann"}]}
//
// Keys in alphabetical order, no spaces; each stored 32-bit float is widened to 64 bits and
// written in the shortest form that reads back as that value; a value that is not finite is
// written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "storage/storage.h"

namespace orvelle::diarize {

// The export while the store cannot be opened.
inline constexpr std::string_view kEmptyBackup = R"({"version":1,"voiceprints":[]})";

// A number as the backup writes it: the shortest round-tripping digits, plain notation with at
// least one digit after the point for magnitudes from 1e-5 up to below 1e16 (0.5, 1.0, 0.0),
// else exponent notation with a signed exponent (1e-7, 1.5e-7, 1e+16); "null" when not finite.
std::string backup_number(double v);

// The backup text of `rows` (in the order given).
std::string backup_json(const std::vector<storage::VoiceprintRow>& rows);

// The backup of the store (ascending id); kEmptyBackup while it cannot be opened.
Result<std::string> export_voiceprints();

// Stores every element of the backup's "voiceprints" whose trimmed name is not stored yet (exact
// comparison against the names stored before the import) and whose embedding is a non-empty
// list of numbers only; groups when they are text. Returns how many were stored and reloads
// every roster, also when none were, and also when an insert fails part-way (the error is then
// returned). Text that is not JSON fails with the reader's message; JSON without a
// "voiceprints" list, or no store, gives 0 (without a reload).
Result<uint32_t> import_voiceprints(std::string_view text);

}  // namespace orvelle::diarize
