#include "api/hotwords.h"

#include "api/register.h"
#include "common/diag.h"

namespace orvelle::api::hotwords {

Result<std::string> sync_hotwords(HotwordSyncConfig config, std::vector<Hotword> words,
                                  std::optional<std::string> phrase_id) {
  if (words.empty()) return phrase_id.value_or(std::string());
  // The exchange is blocking libcurl work; it runs here, on the bridge worker that called,
  // never on the recognition runtime's threads.
  const tingwu::Credentials creds{std::move(config.access_key_id), std::move(config.access_key_secret),
                                  std::move(config.security_token)};
  auto id = tingwu::sync_phrases(creds, config.region, words, phrase_id);
  if (!id) {
    diag("[hotword] sync FAILED: " + diag_text(id.error().message()));
    return id;
  }
  diag("[hotword] synced " + std::to_string(words.size()) + " words -> PhraseId=" + diag_text(*id));
  return id;
}

}  // namespace orvelle::api::hotwords

namespace orvelle::api {

void register_hotwords(bridge::Registry& r) {
  r.add("api::hotwords::sync_hotwords", {"config", "words", "phraseId"}, &hotwords::sync_hotwords);
}

}  // namespace orvelle::api
