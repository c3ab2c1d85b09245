// The status-bar item and notifications. For now only a stand-in: installing and notifying are
// logged, and nothing is shown. It keeps the tray channel, over which it asks the interface to
// show its window.
#pragma once

#include <QString>

#include "parlivo/method_channel.h"

namespace parlivo::host {

class StatusBarController {
 public:
  explicit StatusBarController(MethodChannel channel) : channel_(std::move(channel)) {}

  void install();
  void notify(const QString& title, const QString& body);
  // Sends "showWindow" to the interface without waiting for an answer.
  void showWindow();

  bool installed() const { return installed_; }

 private:
  MethodChannel channel_;
  bool installed_ = false;
};

}  // namespace parlivo::host
