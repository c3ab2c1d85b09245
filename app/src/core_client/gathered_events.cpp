#include "core_client/gathered_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace parlivo {

void GatheredEvents::add(QByteArray event) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(event));
  if (spell_) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  spell_ = true;
  QMetaObject::invokeMethod(app, [self = shared_from_this()] { self->deliver(true); }, Qt::QueuedConnection);
}

void GatheredEvents::end() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [self = shared_from_this()] {
        self->deliver(false);
        self->sink_->onEnd();
      },
      Qt::QueuedConnection);
}

void GatheredEvents::deliver(bool goOn) {
  std::vector<QByteArray> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queued_);
    if (goOn && taken.empty()) spell_ = false;
  }
  for (const QByteArray& event : taken) sink_->onEvent(event);
  if (goOn && !taken.empty())
    QTimer::singleShot(gatherMs_, QCoreApplication::instance(), [self = shared_from_this()] { self->deliver(true); });
}

}  // namespace parlivo
