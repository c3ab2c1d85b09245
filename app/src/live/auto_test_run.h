// The automatic test run: with ORVELLE_AUTO_TEST set (a number of seconds, else the default),
// a recording starts a few seconds after start-up and stops after that long.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "live/live_life.h"

namespace parlivo {

class LiveSessionController;

QCoro::Task<> runAutoTest(LiveSessionController& live, std::shared_ptr<LiveLife> life);

}  // namespace parlivo
