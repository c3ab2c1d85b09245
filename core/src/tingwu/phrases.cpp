/*
 * Sends a hot-word list to the service as a vocabulary, by update when an id is known and by
 * creation otherwise. sync_phrases chooses the path and resolves the endpoint. Update and create
 * both build their body with phrases_body, go through phrases_request for the signed exchange and
 * the parsing, and then judge the answer themselves, because the HTTP status is not examined on
 * the way. Service text that ends up in an error or a log line passes through Redactor first.
 */
#include "tingwu/phrases.h"

#include "common/diag.h"
#include "common/json_limits.h"
#include "tingwu/answer.h"

namespace orvelle::tingwu {
namespace {

constexpr std::string_view kUpdateAction = "UpdateTranscriptionPhrases";
constexpr std::string_view kCreateAction = "CreateTranscriptionPhrases";

// An empty id passes, since the test holds for no characters at all; sync_phrases takes an empty
// id as none before it gets here.
Status check_vocabulary_id(const std::string& id) {
  if (all_unreserved(id)) return {};
  return Error("vocabulary id is not made of the characters A-Z a-z 0-9 - . _ ~");
}

// Code 0 is accepted as a string or an integer, and Data.Status "SUCCEEDED" is enough by itself:
// {"Code":"0"}, {"Code":0} and {"Data":{"Status":"SUCCEEDED"}} all pass. The type is tested before
// each get, which throws on a mismatch.
bool update_succeeded(const json& answer) {
  const json& code = member(answer, "Code");
  if (code.is_string() && code.get<std::string>() == "0") return true;
  if ((code.is_number_integer() || code.is_number_unsigned()) && code.get<int64_t>() == 0) return true;
  const json& status = member(member(answer, "Data"), "Status");
  return status.is_string() && status.get<std::string>() == "SUCCEEDED";
}

}  // namespace

std::string phrases_body(const std::vector<Hotword>& words) {
  json weights = json::object();  // a sorted map: byte order, the last value of a word wins
  for (const Hotword& w : words) weights[w.word] = w.weight;
  return compact(
      json{{"Description", "Parlivo live hotwords"}, {"Name", "Parlivo"}, {"WordWeights", std::move(weights)}});
}

Result<json> phrases_request(const std::string& method, const Endpoint& endpoint, const std::string& path,
                             const std::string& action, const std::string& body, const Credentials& creds,
                             const CallOptions& options) {
  const SignedCall call{method, path, {}, action, body};
  auto text = send_signed(endpoint, call, creds, options, "tingwu phrases request", "read phrases response");
  if (!text) return std::move(text).error();
  auto parsed = parse_json_limited(*text);
  if (parsed) return std::move(*parsed);
  const Redactor redact(creds);
  // The context quotes the whole answer, so both it and the parser's message are redacted.
  return Error(redact(parsed.error().message())).context(redact("parse phrases response: " + *text));
}

Result<std::string> update_phrases(const Endpoint& endpoint, const Credentials& creds,
                                   const std::vector<Hotword>& words, const std::string& id,
                                   const CallOptions& options) {
  if (auto ok = check_vocabulary_id(id); !ok) return std::move(ok).error();
  auto answer = phrases_request("PUT", endpoint, std::string(kPhrasesPath) + "/" + id, std::string(kUpdateAction),
                                phrases_body(words), creds, options);
  if (!answer) return std::move(answer).error();
  if (update_succeeded(*answer)) {
    diag("[hotword] updated vocabulary " + diag_text(id) + " (" + std::to_string(words.size()) + " words)");
    return id;
  }
  const std::string reply = Redactor(creds)(compact(*answer));
  diag("[hotword] UpdateTranscriptionPhrases failed: " + diag_text(reply));
  return Error("UpdateTranscriptionPhrases failed: " + reply);
}

Result<std::string> create_phrases(const Endpoint& endpoint, const Credentials& creds,
                                   const std::vector<Hotword>& words, const CallOptions& options) {
  auto answer = phrases_request("POST", endpoint, std::string(kPhrasesPath), std::string(kCreateAction),
                                phrases_body(words), creds, options);
  if (!answer) return std::move(answer).error();
  std::string id = text_member(member(*answer, "Data"), "PhraseId");
  // Success rests on a non-empty PhraseId; unlike for an update, Code and Status are not looked
  // at.
  if (id.empty()) {
    const std::string reply = Redactor(creds)(compact(*answer));
    diag("[hotword] CreateTranscriptionPhrases failed: " + diag_text(reply));
    return Error("CreateTranscriptionPhrases failed: " + reply);
  }
  diag("[hotword] created vocabulary " + diag_text(id) + " (" + std::to_string(words.size()) + " words)");
  return id;
}

Result<std::string> sync_phrases(const Credentials& creds, const std::string& region, const std::vector<Hotword>& words,
                                 const std::optional<std::string>& id, const CallOptions& options) {
  const bool update = id && !id->empty();
  if (update) {
    // Checked here as well as in update_phrases: a refusal there would count as a failed update
    // and lead on to creating a vocabulary.
    if (auto ok = check_vocabulary_id(*id); !ok) return std::move(ok).error();
  }
  // A refused region fails each step as its request would, with the update's line.
  auto endpoint = endpoint_for(region).context("tingwu phrases request");
  if (update) {
    auto updated =
        endpoint ? update_phrases(*endpoint, creds, words, *id, options) : Result<std::string>(endpoint.error());
    // Any failed update, whether refused by the service or lost on the network, falls through to a
    // create, so the returned id can differ from the one passed in.
    if (updated) return updated;
    diag("[hotword] update " + diag_text(*id) + " failed: " + diag_text(updated.error().message()));
  }
  if (!endpoint) return endpoint.error();
  return create_phrases(*endpoint, creds, words, options);
}

}  // namespace orvelle::tingwu
