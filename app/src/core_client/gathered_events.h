// The events of core sinks that gather them (CoreSink::gatherMs): queued on the core's threads
// and taken on the GUI thread all at once, those of every sink that shares the gathering in one
// turn. The first event of a quiet spell is posted at once; while they keep coming, a timer takes
// them every `gatherMs`, and a turn of the timer that finds none ends the spell. Events keep their
// order, and a sink's end goes after every event queued before it.
#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core_client/core_binding.h"

namespace parlivo {

class GatheredEvents : public std::enable_shared_from_this<GatheredEvents> {
 public:
  explicit GatheredEvents(int gatherMs) : gatherMs_(gatherMs) {}

  // Any thread; the GUI thread delivers.
  void add(std::shared_ptr<CoreSink> sink, QByteArray event);
  void end(std::shared_ptr<CoreSink> sink);

 private:
  // GUI thread. `goOn`: the spell goes on while the timer finds events.
  void deliver(bool goOn);

  const int gatherMs_;
  std::mutex mu_;
  std::vector<std::pair<std::shared_ptr<CoreSink>, QByteArray>> queued_;
  bool spell_ = false;  // a delivery is posted or the timer runs
};

}  // namespace parlivo
