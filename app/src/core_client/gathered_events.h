// The events of a core sink that gathers them (CoreSink::gatherMs): queued on the core's thread
// and taken on the GUI thread all at once. The first event of a quiet spell is posted at once;
// while they keep coming, a timer takes them every `gatherMs`, and a turn of the timer that finds
// none ends the spell. The end goes after every event.
#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>
#include <vector>

#include "core_client/core_binding.h"

namespace parlivo {

class GatheredEvents : public std::enable_shared_from_this<GatheredEvents> {
 public:
  GatheredEvents(std::shared_ptr<CoreSink> sink, int gatherMs) : sink_(std::move(sink)), gatherMs_(gatherMs) {}

  // Any thread; the GUI thread delivers.
  void add(QByteArray event);
  void end();

 private:
  // GUI thread. `goOn`: the spell goes on while the timer finds events.
  void deliver(bool goOn);

  const std::shared_ptr<CoreSink> sink_;
  const int gatherMs_;
  std::mutex mu_;
  std::vector<QByteArray> queued_;
  bool spell_ = false;  // a delivery is posted or the timer runs
};

}  // namespace parlivo
