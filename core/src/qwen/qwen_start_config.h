// The start record of a Qwen recognition session and its JSON form, as the interface passes it
// to api::stream::start_qwen. It holds the API key: never log it.
#pragma once

#include <string>
#include <vector>

#include "common/record_traits.h"

namespace orvelle::qwen {

struct QwenStartConfig {
  std::string url;
  std::string api_key;  // bearer token; never logged or shown
  std::string model;
  std::vector<std::string> language_hints;
  std::string vocabulary;  // a JSON object of word to weight, or anything else (ignored)
};

}  // namespace orvelle::qwen

namespace orvelle {

template <>
struct RecordTraits<qwen::QwenStartConfig> {
  using R = qwen::QwenStartConfig;
  static constexpr const char* name = "QwenStartConfig";
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("apiKey", &R::api_key), field("model", &R::model),
                      field("languageHints", &R::language_hints), field("vocabulary", &R::vocabulary));
};

}  // namespace orvelle
