// The five platform services the host hands to the interface, on the main window, and the
// program's life.
#pragma once

#include <memory>

#include "parlivo/json_preferences.h"
#include "parlivo/platform.h"
#include "platform/host_lifecycle.h"
#include "platform/qt_screens.h"
#include "platform/qt_window_manager.h"
#include "platform/widget_file_dialogs.h"
#include "platform/x11_hot_keys.h"

namespace parlivo::host {

class HostPlatform final : public Platform {
 public:
  // Registered in this order: file selection, hot keys, screens, preferences, window management.
  HostPlatform(MainWindow* window, QString preferencesPath);

  FileDialogs& files() override { return files_; }
  HotKeys& hotKeys() override { return hotKeys_; }
  Screens& screens() override { return screens_; }
  Preferences& preferences() override { return preferences_; }
  WindowManager& window() override { return window_; }
  AppLifecycle& lifecycle() override { return lifecycle_; }
  QtWindowManager& mainWindow() { return window_; }
  HostLifecycle& hostLifecycle() { return lifecycle_; }

 private:
  WidgetFileDialogs files_;
  X11HotKeys hotKeys_;
  QtScreens screens_;
  JsonPreferences preferences_;
  QtWindowManager window_;
  HostLifecycle lifecycle_;
};

}  // namespace parlivo::host
