// What the entry hands to the screens: the core client, the host's platform services, the
// clock and the end of the program. Made once at start-up; lives as long as the main window.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "entry/app_quit.h"

class QQmlEngine;
class QQuickWindow;

namespace parlivo {

class Clock;
class CoreClient;
class Platform;

class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the interface entry")

 public:
  AppContext(std::shared_ptr<CoreClient> core, Platform& platform, Clock& clock, QQmlEngine* engine,
             QQuickWindow* window, QObject* parent = nullptr)
      : QObject(parent), core_(std::move(core)), platform_(platform), clock_(clock), engine_(engine), window_(window) {}

  const std::shared_ptr<CoreClient>& core() const { return core_; }
  Platform& platform() const { return platform_; }
  Clock& clock() const { return clock_; }
  QQmlEngine* engine() const { return engine_; }
  QQuickWindow* window() const { return window_; }
  // The end of the program, where the screens add what must finish first (none in tests).
  AppQuit* quit() const { return quit_; }
  void setQuit(AppQuit* quit) { quit_ = quit; }

 private:
  std::shared_ptr<CoreClient> core_;
  Platform& platform_;
  Clock& clock_;
  QQmlEngine* engine_;
  QQuickWindow* window_;
  QPointer<AppQuit> quit_;
};

}  // namespace parlivo
