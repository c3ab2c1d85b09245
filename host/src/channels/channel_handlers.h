// The host's handlers of the five method channels. Every call gets a value (false, "", null
// on failure); only an unknown method or a missing or ill-typed required argument is answered
// "not implemented". Handlers run on the GUI thread; work that takes time runs elsewhere and
// answers on `context`'s thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include "parlivo/method_channel.h"
#include "services/text_recognizer.h"
#include "tray/status_bar_controller.h"
#include "viewer/screenshot_window_controller.h"

namespace parlivo::host {

MethodHandler trayHandler(StatusBarController& statusBar);
MethodHandler permissionsHandler(QThreadPool& pool, QObject* context);
MethodHandler clipboardHandler();
MethodHandler ocrHandler(TextRecognizer& recognizer, QObject* context);
MethodHandler screenshotHandler(ScreenshotWindowController& viewer, QObject* context);

}  // namespace parlivo::host
