// The live controller's parts, made together: each is handed the controller's narrow side
// (LiveAccess), the services it works with, and the other parts it needs. A part may be handed
// one that is made after it; none reaches another before all are made.
#pragma once

#include "live/channel_runs.h"
#include "live/current_session.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/live_session_deps.h"
#include "live/panel_preferences.h"
#include "live/permission_watch.h"
#include "live/recognition_watchdog.h"
#include "live/stream_opener.h"
#include "live/translation_batcher.h"

namespace parlivo {

struct LiveParts {
  // Takes the outside services of `deps` that the parts use.
  LiveParts(LiveAccess& live, LiveServices with, LiveSessionDeps& deps)
      : services(std::move(with)),
        prefs(live, services, std::move(deps.loadConfigInBackground)),
        permissions(live, services),
        opener(live, services, prefs, std::move(deps.loadRawConfig), std::move(deps.ensureToken)),
        channels(live, services, opener, watchdog, session),
        watchdog(live, services, channels, prefs),
        translations(services, opener, std::move(deps.loadLlmConfig), std::move(deps.translate)),
        session(live, services, channels, deps.prompt) {}

  LiveServices services;
  PanelPreferences prefs;
  PermissionWatch permissions;
  StreamOpener opener;
  ChannelRuns channels;
  RecognitionWatchdog watchdog;
  TranslationBatcher translations;
  CurrentSession session;
};

}  // namespace parlivo
