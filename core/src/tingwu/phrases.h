// Tingwu hot-word vocabularies (transcription phrases): update the given one, else create one.
// Blocking (one or two signed HTTPS exchanges); run it off the recognition runtime's threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "tingwu/openapi.h"

namespace orvelle::tingwu {

inline constexpr std::string_view kPhrasesPath = "/openapi/tingwu/v2/resources/phrases";

struct Hotword {
  std::string word;
  int32_t weight = 0;
};

// {"Description":"Parlivo live hotwords","Name":"Parlivo","WordWeights":{word: weight…}}, compact,
// words in byte order, the last occurrence of a word winning.
std::string phrases_body(const std::vector<Hotword>& words);

// One signed phrases request; the parsed answer whatever its HTTP status. Error texts:
// "tingwu phrases request", "read phrases response", "parse phrases response: …".
Result<nlohmann::json> phrases_request(const std::string& method, const Endpoint& endpoint, const std::string& path,
                                       const std::string& action, const std::string& body, const Credentials& creds,
                                       const CallOptions& options = {});

// Updates vocabulary `id`; returns `id`, or the failure ("UpdateTranscriptionPhrases failed: …").
Result<std::string> update_phrases(const Endpoint& endpoint, const Credentials& creds,
                                   const std::vector<Hotword>& words, const std::string& id,
                                   const CallOptions& options = {});
// Creates a vocabulary; returns its id, or "CreateTranscriptionPhrases failed: …".
Result<std::string> create_phrases(const Endpoint& endpoint, const Credentials& creds,
                                   const std::vector<Hotword>& words, const CallOptions& options = {});

// Updates `id` when one is given and not empty, and creates a vocabulary when there is none or
// the update failed; returns the id to use. An id that is not made of unreserved characters
// (it goes into the URL and the signed path) is refused before any request.
Result<std::string> sync_phrases(const Credentials& creds, const std::string& region, const std::vector<Hotword>& words,
                                 const std::optional<std::string>& id, const CallOptions& options = {});

}  // namespace orvelle::tingwu
