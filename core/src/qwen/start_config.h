// The start record of a Qwen recognition session, as the interface passes it to
// api::stream::start_qwen. It holds the API key: never log it.
#pragma once

#include <string>
#include <vector>

namespace orvelle::qwen {

struct QwenStartConfig {
  std::string url;
  std::string api_key;  // bearer token; never logged or shown
  std::string model;
  std::vector<std::string> language_hints;
  std::string vocabulary;  // a JSON object of word to weight, or anything else (ignored)
};

}  // namespace orvelle::qwen
