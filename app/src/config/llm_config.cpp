#include "config/llm_config.h"

#include "config/asr_config_file.h"
#include "config/remote_config.h"

namespace parlivo {

LlmConfig LlmConfig::load(const Clock& clock) {
  namespace cj = configjson;
  // The merged document as the recognition configuration has it; the providers' parts of it are
  // of no concern here.
  const Json raw = AsrConfigFile::merged(AsrConfigFile::readLocal(AsrConfigFile::builtinCommon()).document,
                                         RemoteConfig::cached(clock));
  static const Json empty = Json::object();
  const Json* section = cj::object(raw, "llm", QStringLiteral("llm"));
  const Json& llm = section ? *section : empty;
  LlmConfig config;
  if (auto key = llm.find("apiKey");
      key != llm.end() && key->is_string() && !key->get_ref<const std::string&>().empty())
    config.apiKey = cj::toQString(key->get_ref<const std::string&>());
  else
    config.apiKey = qEnvironmentVariable("DEEPSEEK_API_KEY");
  config.baseUrl = cj::text(llm, "baseUrl", QStringLiteral("llm.baseUrl")).value_or(kDefaultBaseUrl);
  config.model = cj::text(llm, "model", QStringLiteral("llm.model")).value_or(kDefaultModel);
  return config;
}

}  // namespace parlivo
