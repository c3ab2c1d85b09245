/*
 * Keeps one session opener for each entry of the provider table and passes a request to the one
 * whose provider the configuration names. open() turns a failed opening into a phase and a toast,
 * and applyHotwords() turns a failed sync into a toast; both first ask a guard, taken before the
 * wait, whether the run is still current. The openers call back through the private host
 * interface, which is also how the translation target gets set.
 */
#include "live/stream_opener.h"

#include "asr/asr_provider_table.h"
#include "core_client/core_stream.h"
#include "hotwords/hotword_store.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/panel_preferences.h"
#include "parlivo/platform.h"

namespace parlivo {

StreamOpener::StreamOpener(LiveAccess& live, const LiveServices& services, PanelPreferences& panel,
                           std::function<Json()> loadRawConfig,
                           std::function<QCoro::Task<AsrTokenResult>()> ensureToken)
    : live_(live),
      core_(*services.core),
      hotwords_(services.hotwords),
      preferences_(services.platform.preferences()),
      panel_(panel),
      life_(services.life),
      loadRawConfig_(std::move(loadRawConfig)),
      ensureToken_(std::move(ensureToken)) {
  // Done in the constructor's body, because the openers get *this as their host and the members
  // behind that interface must be set by then.
  for (const AsrProvider* p : asrProviders()) openers_.emplace_back(p, p->makeOpener(*this));
}

StreamOpener::~StreamOpener() = default;

bool StreamOpener::configured(const AsrConfig& config) { return config.provider().configured(config.start); }

bool StreamOpener::reopensForChanges(const AsrConfig& config) { return config.provider().reopensForChanges(); }

AsrSessionOpener& StreamOpener::openerOf(const AsrProvider& provider) const {
  // Providers are compared by address, so the argument has to be the table's own object and not a
  // copy of it.
  for (const auto& [p, opener] : openers_)
    if (p == &provider) return *opener;
  Q_ASSERT(false);  // every provider of the table has one
  return *openers_.back().second;
}

QCoro::Task<std::unique_ptr<LineStream>> StreamOpener::open(AsrConfig config, SpeakerTag tag) {
  const LiveGuard g = LiveGuard::of(life_);
  auto opening = openerOf(config.provider()).open(config.start, tag);
  OpenedStream opened = co_await std::move(opening);
  if (!opened.stream && opened.failure && g.current()) {
    live_.setPhase(*opened.failure == OpenFailure::NotConfigured ? Phase::NoConfig : Phase::NetError);
    if (!opened.warning.isEmpty()) live_.showSnack(opened.warning, false);
  }
  // The stream is returned whether or not the run is still current; that check is left to the
  // caller.
  co_return std::move(opened.stream);
}

void StreamOpener::restore() {
  for (const auto& entry : openers_) entry.second->restore();
}

QCoro::Task<HotwordSync> StreamOpener::syncHotwords(AsrConfig config) {
  auto syncing = openerOf(config.provider()).syncHotwords(config.start);
  co_return co_await std::move(syncing);
}

QCoro::Task<> StreamOpener::applyHotwords(AsrConfig config) {
  const LiveGuard g = LiveGuard::of(life_);
  auto syncing = syncHotwords(std::move(config));
  const HotwordSync sync = co_await std::move(syncing);
  if (!g.current()) co_return;
  if (sync == HotwordSync::Failed && !hotwords_.words().isEmpty())
    live_.showSnack(QStringLiteral("热词设置没有生效，请稍后重试"), false);
}

std::function<bool()> StreamOpener::panelCheck() {
  // Captures the shared life and not `this`, so the check can still be asked after the opener
  // itself is gone.
  return [life = life_] { return life->mounted; };
}

std::function<bool()> StreamOpener::runCheck() {
  // The guard is taken when the check is made, so it answers for the run that asked for it, not
  // for the one current at the call.
  return [g = LiveGuard::of(life_)] { return g.current(); };
}

void StreamOpener::setDirectionLabel(const QString& label) { panel_.setDirectionLabel(label); }

}  // namespace parlivo
