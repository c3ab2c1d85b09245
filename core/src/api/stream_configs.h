// The start records of the cloud recognition sessions, as the interface passes them to
// api::stream::start_tingwu and api::stream::start_qwen. Both hold credentials: never log them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/codec.h"

namespace orvelle::api::stream {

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

struct QwenStartConfig {
  std::string url;
  std::string api_key;  // bearer token; never logged or shown
  std::string model;
  std::vector<std::string> language_hints;
  std::string vocabulary;  // a JSON object of word to weight, or anything else (ignored)
};

}  // namespace orvelle::api::stream

namespace orvelle::bridge {

template <>
struct RecordTraits<api::stream::TingwuStartConfig> {
  using R = api::stream::TingwuStartConfig;
  static constexpr const char* name = "TingwuStartConfig";
  static constexpr auto fields =
      std::make_tuple(field("accessKeyId", &R::access_key_id), field("accessKeySecret", &R::access_key_secret),
                      field("appKey", &R::app_key), field("region", &R::region),
                      field("sourceLanguage", &R::source_language), field("languageHints", &R::language_hints),
                      field("translationTargets", &R::translation_targets), field("outputLevel", &R::output_level),
                      field("diarizationEnabled", &R::diarization_enabled), field("speakerCount", &R::speaker_count),
                      field("phraseId", &R::phrase_id), field("securityToken", &R::security_token));
};

template <>
struct RecordTraits<api::stream::QwenStartConfig> {
  using R = api::stream::QwenStartConfig;
  static constexpr const char* name = "QwenStartConfig";
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("apiKey", &R::api_key), field("model", &R::model),
                      field("languageHints", &R::language_hints), field("vocabulary", &R::vocabulary));
};

}  // namespace orvelle::bridge
