// The start record of a Tingwu meeting session and its JSON form, as the interface passes it to
// api::stream::start_tingwu. It holds credentials: never log it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record_traits.h"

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

namespace orvelle {

template <>
struct RecordTraits<tingwu::TingwuStartConfig> {
  using R = tingwu::TingwuStartConfig;
  static constexpr const char* name = "TingwuStartConfig";
  static constexpr auto fields =
      std::make_tuple(field("accessKeyId", &R::access_key_id), field("accessKeySecret", &R::access_key_secret),
                      field("appKey", &R::app_key), field("region", &R::region),
                      field("sourceLanguage", &R::source_language), field("languageHints", &R::language_hints),
                      field("translationTargets", &R::translation_targets), field("outputLevel", &R::output_level),
                      field("diarizationEnabled", &R::diarization_enabled), field("speakerCount", &R::speaker_count),
                      field("phraseId", &R::phrase_id), field("securityToken", &R::security_token));
};

}  // namespace orvelle
