/*
 * Builds the recognition configuration in stages: the local document over the built-in default,
 * the remote one merged in, the environment's additions, then the choice of provider. load() and
 * loadInBackground() share the last stages and differ in how the documents are read. Saving is
 * left to AsrConfigFile.
 */
#include "asr/asr_config.h"

#include "asr/asr_provider_table.h"
#include "async/on_worker.h"
#include "config/remote_config.h"

namespace parlivo {
namespace cj = configjson;
namespace {

// The merge's last step: what the environment adds for each provider.
Json withEnvironment(Json document) {
  // Runs after the merge, so a provider sees the settings already present before it adds its own;
  // Qwen keeps a key it finds there.
  for (const AsrProvider* p : asrProviders()) p->addFromEnvironment(document);
  return document;
}

}  // namespace

const AsrProvider& AsrConfig::provider() const {
  const AsrProvider* p = asrProviderOfStart(start.type());
  Q_ASSERT(p);
  // Where asserts are compiled out, a start record of an unknown type falls back to the last
  // provider of the table.
  return p ? *p : *asrProviders().back();
}

QString AsrConfig::userConfigFile() { return AsrConfigFile::userConfigFile(); }

std::optional<QString> AsrConfig::_findConfigFile() { return AsrConfigFile::find(); }

Json AsrConfig::_builtin() {
  Json doc = Json::object();
  doc["provider"] = cj::toStd(defaultAsrProvider().name());
  for (const AsrProvider* p : asrProviders()) p->addBuiltin(doc);
  const Json common = AsrConfigFile::builtinCommon();
  // Written last, so a common member replaces a provider's member of the same name.
  for (const auto& member : common.items()) doc[member.key()] = member.value();
  return doc;
}

Json AsrConfig::_loadLocal() { return AsrConfigFile::readLocal(_builtin()).document; }

Json AsrConfig::loadRaw(const Clock& clock) {
  return withEnvironment(AsrConfigFile::merged(_loadLocal(), RemoteConfig::cached(clock)));
}

QCoro::Task<AsrConfig> AsrConfig::loadInBackground(const Clock& clock) {
  // The clock is a reference used after this wait, so it must outlive the task.
  const Json local = co_await onWorker<Json>([] { return _loadLocal(); });
  const std::optional<Json> remote = co_await RemoteConfig::cachedInBackground(clock);
  co_return _fromJson(withEnvironment(AsrConfigFile::merged(local, remote)));
}

AsrConfig AsrConfig::_fromJson(const Json& document) {
  const QString named = cj::text(document, "provider", QStringLiteral("provider")).value_or(QString());
  for (const AsrProvider* p : asrProviders()) {
    std::any start = p->choose(document, named);
    // An empty std::any means "not chosen" and the next provider is asked. The generic provider,
    // last in the table, returns a record for any document it can read.
    if (start.has_value()) return AsrConfig{std::move(start)};
  }
  return AsrConfig{};
}

AsrConfig AsrConfig::load(const Clock& clock) { return _fromJson(loadRaw(clock)); }

void AsrConfig::saveRaw(const Json& document) { AsrConfigFile::save(document); }

void AsrConfig::saveLocal(const LanguageSettings& settings) {
  AsrConfigFile::saveLanguageSettings(settings, _builtin());
}

}  // namespace parlivo
