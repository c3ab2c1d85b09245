/*
 * Assembles a controller that borrows the context's platform and clock by pointer, so both must
 * outlive it.
 */
#include "live/live_session_factory.h"

#include "entry/app_context.h"
#include "live/live_session_controller.h"

namespace parlivo {

LiveSessionController* makeLiveSession(AppContext& context, QObject* parent) {
  LiveSessionDeps deps;
  deps.core = context.core();
  deps.platform = &context.platform();
  deps.clock = &context.clock();
  return new LiveSessionController(std::move(deps), parent);
}

}  // namespace parlivo
