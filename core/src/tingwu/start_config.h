// The start record of a Tingwu meeting session, as the interface passes it to
// api::stream::start_tingwu. It holds credentials: never log it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::tingwu {

struct TingwuStartConfig {
  std::string access_key_id;
  std::string access_key_secret;  // signing key only; never sent, logged or shown
  std::string app_key;
  std::string region;
  std::string source_language;
  std::vector<std::string> language_hints;
  std::vector<std::string> translation_targets;
  uint32_t output_level = 0;  // 2 or more asks for intermediate results
  bool diarization_enabled = false;
  uint32_t speaker_count = 0;
  std::optional<std::string> phrase_id;       // hot-word vocabulary id
  std::optional<std::string> security_token;  // temporary credentials; empty counts as none
};

}  // namespace orvelle::tingwu
