// The JSON forms of the cloud recognition sessions' start records (declared by their
// providers), as the interface passes them to api::stream::start_tingwu and start_qwen.
#pragma once

#include "bridge/codec.h"
#include "qwen/start_config.h"
#include "tingwu/start_config.h"

namespace orvelle::api::stream {

using qwen::QwenStartConfig;
using tingwu::TingwuStartConfig;

}  // namespace orvelle::api::stream

namespace orvelle::bridge {

// Each entry ties a JSON key to a member. Renaming the member leaves the JSON unchanged, while
// renaming the key changes what callers must send. The access key secret and the security token
// are among these fields, so the JSON of a start call must not be logged.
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
  // A member added to the record has no JSON key until it is listed here. The API key is one of
  // the fields, so this record's JSON needs the same care as the one above.
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("apiKey", &R::api_key), field("model", &R::model),
                      field("languageHints", &R::language_hints), field("vocabulary", &R::vocabulary));
};

}  // namespace orvelle::bridge
