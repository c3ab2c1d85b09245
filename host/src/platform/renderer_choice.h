// Which renderer draws the windows. Without a graphics device, OpenGL is Mesa's software
// rasterizer (llvmpipe), which compiles a pipeline for every kind of item before it draws;
// Qt Quick's own software renderer draws the same screens in about half its start-up time and
// memory. A renderer the user chose stands.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace parlivo::host {

// Whether a graphics device is there to use: a DRM node under `devices` (card* or renderD*)
// that can be opened for reading and writing, or NVIDIA's control device.
bool hasGraphicsDevice(const QString& devices = QStringLiteral("/dev/dri"),
                       const QString& nvidia = QStringLiteral("/dev/nvidiactl"));

// From the environment (a variable's value, empty when unset) and the device test.
bool prefersSoftwareRenderer(const std::function<QByteArray(const char*)>& env, bool graphicsDevice);

// Chooses before the first window is made, and says so when it is the software renderer.
void chooseRenderer();

}  // namespace parlivo::host
