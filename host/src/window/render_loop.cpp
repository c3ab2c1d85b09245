/*
 * Checks for a graphics device and, when there is none, sets environment variables that Qt Quick
 * and Mesa read as they start. A variable that is already set, even to nothing, is left as it is.
 */
#include "window/render_loop.h"

#include <QByteArray>
#include <QtGlobal>
#include <system_error>

namespace parlivo::host {

bool hasRenderNode(const std::filesystem::path& dri) {
  std::error_code ec;
  // With the error code, a missing or unreadable folder ends the loop instead of throwing and
  // counts as having no render node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

namespace {

bool softwareOpenGl(const std::filesystem::path& dri) {
  return qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0 || !hasRenderNode(dri);
}

}  // namespace

bool renderOnTheGuiThreadWithoutAGraphicsDevice(const std::filesystem::path& dri) {
  if (qEnvironmentVariableIsSet("QSG_RENDER_LOOP")) return false;
  const bool software = softwareOpenGl(dri);
  if (software) qputenv("QSG_RENDER_LOOP", QByteArrayLiteral("basic"));
  return software;
}

bool oneRasteriserThreadWithoutAGraphicsDevice(const std::filesystem::path& dri) {
  if (qEnvironmentVariableIsSet("LP_NUM_THREADS")) return false;
  const bool software = softwareOpenGl(dri);
  if (software) qputenv("LP_NUM_THREADS", QByteArrayLiteral("1"));
  return software;
}

}  // namespace parlivo::host
