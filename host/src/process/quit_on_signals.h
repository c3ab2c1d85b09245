// Ends the program on SIGTERM, SIGINT or SIGHUP. The handler only writes the signal's number to
// a pipe; a thread of this object reads it and asks the GUI thread to end the event loop with
// status 0, so that the program shuts down in order. When the program has not ended `grace`
// after the signal (its GUI thread busy, blocked in a read, or stuck in the shutdown), or when a
// second signal comes, that thread ends the process itself: the end never depends on the GUI
// thread's event loop.
#pragma once

#include <QObject>
#include <chrono>
#include <thread>

namespace parlivo::host {

class QuitOnSignals final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kGrace{1500};

  explicit QuitOnSignals(std::chrono::milliseconds grace = kGrace, QObject* parent = nullptr);
  // The program has ended in order: the thread stops and the signals get their default action.
  ~QuitOnSignals() override;

 signals:
  void quitting(int signal);

 private:
  void watch();

  std::chrono::milliseconds grace_;
  int wake_ = -1;  // the write end, for the destructor's stop byte
  std::thread watcher_;
};

}  // namespace parlivo::host
