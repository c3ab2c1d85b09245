// A private X server (Xvfb) for one test process: it picks a free display number itself
// (-displayfd), runs without a window manager and dies with the test process.
#pragma once

#include <sys/types.h>

#include <QString>

namespace parlivo::host::testing {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server with one screen of the given size; false (with `error`) when it does not
  // come up within `timeout_ms`.
  bool start(QString* error, int width = 1280, int height = 1024, int timeout_ms = 10000);
  void stop();

  QString display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  QString display_;
};

}  // namespace parlivo::host::testing
