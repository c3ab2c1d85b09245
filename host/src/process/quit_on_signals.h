// Ends the event loop with status 0 on SIGTERM, SIGINT or SIGHUP, so that the program shuts
// down in order. The handler only writes to a pipe; the GUI thread does the rest.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace parlivo::host {

class QuitOnSignals final : public QObject {
  Q_OBJECT
 public:
  explicit QuitOnSignals(QObject* parent = nullptr);
  ~QuitOnSignals() override;

 signals:
  void quitting(int signal);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace parlivo::host
