/*
 * Fills whichever configuration, token and translation functions the caller left empty, so a test
 * can replace one without supplying the rest. The default loaders capture a pointer to the given
 * clock, which therefore has to outlive these dependencies and any copies of their functions.
 */
#include "live/live_session_deps.h"

#include "async/clock.h"
#include "config/credential_store.h"
#include "llm/llm_service.h"

namespace parlivo {
namespace {

// Keeps the credential store and the service alive for as long as the call runs.
QCoro::Task<AsrTokenResult> ensureWith(std::shared_ptr<CredentialStore> store,
                                       std::shared_ptr<AsrTokenService> service) {
  auto result = co_await service->ensure();
  (void)store;
  co_return result;
}

}  // namespace

void LiveSessionDeps::fillDefaults(Clock& clock) {
  Clock* c = &clock;
  // Tested before loadConfig gets its own default below. In the other order that default would
  // pass for the caller's function, and the start-up read would run it directly instead of using
  // AsrConfig::loadInBackground.
  if (!loadConfigInBackground) {
    if (loadConfig)
      loadConfigInBackground = [load = loadConfig]() -> QCoro::Task<AsrConfig> { co_return load(); };
    else
      loadConfigInBackground = [c] { return AsrConfig::loadInBackground(*c); };
  }
  if (!loadConfig) loadConfig = [c] { return AsrConfig::load(*c); };
  if (!loadRawConfig) loadRawConfig = [c] { return AsrConfig::loadRaw(*c); };
  if (!ensureToken) {
    auto store = std::make_shared<KeychainCredentialStore>();
    auto service = std::make_shared<AsrTokenService>(*store, clock);
    ensureToken = [store, service] { return ensureWith(store, service); };
  }
  if (!loadLlmConfig) loadLlmConfig = [c] { return LlmConfig::load(*c); };
  if (!translate) translate = &LlmService::translate;
}

}  // namespace parlivo
