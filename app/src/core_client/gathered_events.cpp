/*
 * Carries events from the core's threads to the GUI thread in batches: add() queues them under the
 * mutex and starts a spell if none runs, deliver() empties the queue, and end() does so before the
 * sink's last call.
 */
#include "core_client/gathered_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace parlivo {

void GatheredEvents::add(std::shared_ptr<CoreSink> sink, QByteArray event) {
  // Without an event loop nothing would take the events: dropped, as posted ones would be.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  std::lock_guard lock(mu_);
  queued_.emplace_back(std::move(sink), std::move(event));
  if (spell_) return;
  spell_ = true;
  QMetaObject::invokeMethod(app, [self = shared_from_this()] { self->deliver(true); }, Qt::QueuedConnection);
}

void GatheredEvents::end(std::shared_ptr<CoreSink> sink) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [self = shared_from_this(), sink = std::move(sink)] {
        // With false the spell and its timer stay as they are, so no second timer starts beside a
        // running one.
        self->deliver(false);
        sink->onEnd();
      },
      Qt::QueuedConnection);
}

void GatheredEvents::deliver(bool goOn) {
  std::vector<std::pair<std::shared_ptr<CoreSink>, QByteArray>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queued_);
    if (goOn && taken.empty()) spell_ = false;
  }
  // Sinks run outside the lock, so one that leads back into add() does not deadlock.
  for (const auto& [sink, event] : taken) sink->onEvent(event);
  if (goOn && !taken.empty())
    QTimer::singleShot(gatherMs_, QCoreApplication::instance(), [self = shared_from_this()] { self->deliver(true); });
}

}  // namespace parlivo
