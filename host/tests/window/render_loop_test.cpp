// The render loop on machines with and without a graphics device: the windows draw on the GUI
// thread only where OpenGL renders in software, and a loop the user chose stays.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "test_support.h"
#include "window/render_loop.h"

namespace parlivo::host {
namespace {

using parlivo::testing::ScopedEnvVar;

TEST(RenderLoop, OnlySoftwareRenderingDrawsOnTheGuiThread) {
  struct Case {
    const char* name;
    std::vector<const char*> devices;  // in the folder of graphics devices; none: no folder
    std::optional<QByteArray> chosen;  // QSG_RENDER_LOOP before
    std::optional<QByteArray> software;  // LIBGL_ALWAYS_SOFTWARE
    std::optional<QByteArray> loop;      // QSG_RENDER_LOOP after
  } cases[] = {
      {"no folder of graphics devices", {}, std::nullopt, std::nullopt, "basic"},
      {"a display controller without a render node", {"card0"}, std::nullopt, std::nullopt, "basic"},
      {"a render node", {"card0", "renderD128"}, std::nullopt, std::nullopt, std::nullopt},
      {"a render node, software rendering asked for", {"renderD128"}, std::nullopt, "1", "basic"},
      {"a render node, software rendering turned off", {"renderD128"}, std::nullopt, "0", std::nullopt},
      {"the user's loop without a device", {}, "threaded", std::nullopt, "threaded"},
      {"the user's loop, even empty", {}, "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const std::filesystem::path dri = std::filesystem::path(home.path().toStdString()) / "dri";
    if (!c.devices.empty()) {
      std::filesystem::create_directory(dri);
      for (const char* d : c.devices) std::ofstream(dri / d).put('\0');
    }
    ScopedEnvVar loop("QSG_RENDER_LOOP", c.chosen);
    ScopedEnvVar software("LIBGL_ALWAYS_SOFTWARE", c.software);
    EXPECT_EQ(hasRenderNode(dri), std::find_if(c.devices.begin(), c.devices.end(), [](const char* d) {
                                     return std::string_view(d).starts_with("renderD");
                                   }) != c.devices.end());
    const bool chose = renderOnTheGuiThreadWithoutAGraphicsDevice(dri);
    EXPECT_EQ(chose, !c.chosen && c.loop == "basic");
    EXPECT_EQ(qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? std::optional(qgetenv("QSG_RENDER_LOOP")) : std::nullopt,
              c.loop);
  }
}

}  // namespace
}  // namespace parlivo::host
