// What every running step of the live panel checks after a wait: the panel is still there
// (dispose ends it) and the run the step began in is still the current one (a start or a stop
// begins a new run, which ends every start, restart, resume and configuration change under way).
#pragma once

#include <QtGlobal>
#include <memory>

namespace parlivo {

// Shared by the controller and its parts, and held by every running step.
struct LiveLife {
  bool mounted = true;
  quint64 run = 0;  // counts starts and stops
};

// A running step's view of the panel: still there, and still in the run it started in.
struct LiveGuard {
  std::shared_ptr<LiveLife> life;
  quint64 run = 0;

  static LiveGuard of(const std::shared_ptr<LiveLife>& life) { return {life, life->run}; }
  bool current() const { return life->mounted && run == life->run; }
};

}  // namespace parlivo
