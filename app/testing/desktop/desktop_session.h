// A private desktop for window-system tests: an Xvfb display, a D-Bus session bus and the
// accessibility bus with its registry, all started in a temporary folder and stopped with the
// object. While it lives, DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR point at it, so
// a QApplication created afterwards (or a child process) runs on it with accessibility on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace parlivo::testing {

class DesktopSession {
 public:
  struct Options {
    int width = 1440;
    int height = 900;
    bool accessibility = true;
    // Whether the session bus starts the services that installed packages declare (dunst's
    // notification server, the keyring...) when a client first calls them.
    bool serviceActivation = true;
  };
  DesktopSession();
  explicit DesktopSession(Options options);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return bus_; }
  const std::string& runtimeDir() const { return runtime_; }

  // Starts a further program on this desktop (a notification server, a tray host...); it is
  // stopped with the session. Returns its process id, or -1.
  pid_t spawn(const std::vector<std::string>& argv);

 private:
  void start(const Options& options);
  std::vector<pid_t> children_;
  std::string runtime_, display_, bus_, error_;
  bool ok_ = false;
};

}  // namespace parlivo::testing
