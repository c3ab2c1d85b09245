// The five method channels of the host, created in their order with their handlers: "orvelle/
// tray", "orvelle/permissions", "orvelle/clipboard", "orvelle/ocr", "orvelle/screenshot". They
// stay registered for the life of the object.
// This folder holds the host's handlers; the messenger is the interface's (parlivo/method_channel.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QWindow>

#include "parlivo/method_channel.h"
#include "services/text_recognizer.h"
#include "tray/status_bar_controller.h"
#include "viewer/screenshot_window_controller.h"

namespace parlivo::host {

class HostChannels final : public QObject {
  Q_OBJECT
 public:
  // The screenshot viewer keeps its frame in `preferences`; the status-bar item brings
  // `mainWindow` forward.
  explicit HostChannels(Preferences& preferences, QPointer<QWindow> mainWindow = {}, QObject* parent = nullptr);
  ~HostChannels() override;

  static QStringList names();  // in the order of creation

  StatusBarController& statusBar() { return statusBar_; }

 private:
  MethodChannel tray_;
  StatusBarController statusBar_;
  MethodChannel permissions_;
  MethodChannel clipboard_;
  MethodChannel ocr_;
  MethodChannel screenshot_;
  ScreenshotWindowController screenshots_;
  // Destroyed first, so that work still running can answer on this object.
  QThreadPool background_;
  TextRecognizer recognizer_;
};

}  // namespace parlivo::host
