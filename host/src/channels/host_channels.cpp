/*
 * Connects each channel to its handler on construction and disconnects it on destruction. Handlers
 * are set in the constructor's body, when the status bar, viewer, pool and recognizer they hold by
 * reference have all been built.
 */
#include "channels/host_channels.h"

#include "channels/channel_handlers.h"

namespace parlivo::host {

QStringList HostChannels::names() {
  return {QStringLiteral("orvelle/tray"), QStringLiteral("orvelle/permissions"), QStringLiteral("orvelle/clipboard"),
          QStringLiteral("orvelle/ocr"), QStringLiteral("orvelle/screenshot")};
}

// The tray name gets two channel objects: `tray_` carries the handler, and the other is handed to
// the status bar controller.
HostChannels::HostChannels(Preferences& preferences, QPointer<QWindow> mainWindow, QObject* parent)
    : QObject(parent),
      tray_(QStringLiteral("orvelle/tray"), ChannelEnd::Host),
      statusBar_(MethodChannel(QStringLiteral("orvelle/tray"), ChannelEnd::Host), std::move(mainWindow)),
      permissions_(QStringLiteral("orvelle/permissions"), ChannelEnd::Host),
      clipboard_(QStringLiteral("orvelle/clipboard"), ChannelEnd::Host),
      ocr_(QStringLiteral("orvelle/ocr"), ChannelEnd::Host),
      screenshot_(QStringLiteral("orvelle/screenshot"), ChannelEnd::Host),
      screenshots_(preferences) {
  background_.setMaxThreadCount(2);
  tray_.setHandler(trayHandler(statusBar_));
  permissions_.setHandler(permissionsHandler(background_, this));
  clipboard_.setHandler(clipboardHandler());
  ocr_.setHandler(ocrHandler(recognizer_, this));
  screenshot_.setHandler(screenshotHandler(screenshots_, this));
}

HostChannels::~HostChannels() {
  // This body runs before any member is destroyed, so the handlers are replaced while the objects
  // they refer to still exist.
  for (const MethodChannel* c : {&tray_, &permissions_, &clipboard_, &ocr_, &screenshot_}) c->setHandler({});
}

}  // namespace parlivo::host
