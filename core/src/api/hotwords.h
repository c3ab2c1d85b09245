// Bridge function of hot-word vocabulary synchronisation with the Tingwu service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/codec.h"
#include "common/error.h"
#include "tingwu/phrases.h"

namespace orvelle::api::hotwords {

struct HotwordSyncConfig {
  std::string access_key_id;
  std::string access_key_secret;  // signing key only; never sent, logged or shown
  std::string region;
  std::optional<std::string> security_token;  // empty counts as none
};

using Hotword = tingwu::Hotword;

// Returns the vocabulary id to use from now on. An empty word list returns `phrase_id` (or the
// empty text) without a request. Otherwise updates that vocabulary, or creates one when there is
// none or the update fails. Blocks the calling bridge worker for the whole exchange (at most two
// requests, each bounded by the OpenAPI time limits).
Result<std::string> sync_hotwords(HotwordSyncConfig config, std::vector<Hotword> words,
                                  std::optional<std::string> phrase_id);

}  // namespace orvelle::api::hotwords

namespace orvelle {

template <>
struct RecordTraits<api::hotwords::HotwordSyncConfig> {
  using R = api::hotwords::HotwordSyncConfig;
  static constexpr const char* name = "HotwordSyncConfig";
  static constexpr auto fields =
      std::make_tuple(field("accessKeyId", &R::access_key_id), field("accessKeySecret", &R::access_key_secret),
                      field("region", &R::region), field("securityToken", &R::security_token));
};

template <>
struct RecordTraits<tingwu::Hotword> {
  using R = tingwu::Hotword;
  static constexpr const char* name = "Hotword";
  static constexpr auto fields = std::make_tuple(field("word", &R::word), field("weight", &R::weight));
};

}  // namespace orvelle
