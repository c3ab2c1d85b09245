/*
 * Hands one window to the file dialogs, window manager and lifecycle; the preferences get only
 * their path.
 */
#include "platform/host_platform.h"

namespace parlivo::host {

HostPlatform::HostPlatform(MainWindow* window, QString preferencesPath)
    : files_(window), preferences_(std::move(preferencesPath)), window_(window), lifecycle_(window) {}

}  // namespace parlivo::host
