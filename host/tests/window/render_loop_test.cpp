// The render loop on machines with and without a graphics device: the windows draw on the GUI
// thread, and Mesa's rasteriser on one thread, only where OpenGL renders in software; what the
// user chose stays.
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
    // No value means that the variable is unset, which differs from an empty value: an empty one
    // still counts as the user's choice and must survive.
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
      // Plain one-byte files stand in for the device nodes, so these cases rest on the entries'
      // names and not on their type.
      for (const char* d : c.devices) std::ofstream(dri / d).put('\0');
    }
    // Both variables are put in place before the functions below read them, so a value from the
    // machine running the test cannot decide a case.
    ScopedEnvVar loop("QSG_RENDER_LOOP", c.chosen);
    ScopedEnvVar software("LIBGL_ALWAYS_SOFTWARE", c.software);
    // The expected answer comes from the names listed: "card0" alone gives false, while "card0"
    // with "renderD128" gives true. The environment plays no part in it.
    EXPECT_EQ(hasRenderNode(dri), std::find_if(c.devices.begin(), c.devices.end(), [](const char* d) {
                                     return std::string_view(d).starts_with("renderD");
                                   }) != c.devices.end());
    const bool chose = renderOnTheGuiThreadWithoutAGraphicsDevice(dri);
    // The result tells whether the function itself set the loop. With "threaded" chosen by the
    // user it is false though the variable has a value; with a render node and nothing chosen it
    // is false because the variable stays unset.
    EXPECT_EQ(chose, !c.chosen && c.loop == "basic");
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so whether
    // it is set is asked first. Otherwise the last case could not be told from an unset variable.
    EXPECT_EQ(qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? std::optional(qgetenv("QSG_RENDER_LOOP")) : std::nullopt,
              c.loop);
  }
}

TEST(RenderLoop, SoftwareRenderingRasterisesOnOneThreadUnlessTheUserSaidHowMany) {
  struct Case {
    const char* name;
    bool renderNode;
    std::optional<QByteArray> software;  // LIBGL_ALWAYS_SOFTWARE
    std::optional<QByteArray> chosen;    // LP_NUM_THREADS before
    std::optional<QByteArray> threads;   // LP_NUM_THREADS after
  } cases[] = {
      {"no graphics device", false, std::nullopt, std::nullopt, "1"},
      {"a graphics device", true, std::nullopt, std::nullopt, std::nullopt},
      {"a graphics device, software rendering asked for", true, "1", std::nullopt, "1"},
      {"the user's count", false, std::nullopt, "6", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const std::filesystem::path dri = std::filesystem::path(home.path().toStdString()) / "dri";
    // Made in every case, so a machine without a device is an empty folder here, while the test
    // above leaves the folder out.
    std::filesystem::create_directory(dri);
    if (c.renderNode) std::ofstream(dri / "renderD128").put('\0');
    ScopedEnvVar software("LIBGL_ALWAYS_SOFTWARE", c.software);
    ScopedEnvVar threads("LP_NUM_THREADS", c.chosen);
    // True only when the function wrote the count. Without a device and without a choice, the
    // variable goes from unset to "1": true. With the user's "6" it also has a value afterwards,
    // but it was there before: false.
    EXPECT_EQ(oneRasteriserThreadWithoutAGraphicsDevice(dri), !c.chosen && c.threads.has_value());
    // As with the render loop, an unset variable is kept apart from an empty one.
    EXPECT_EQ(qEnvironmentVariableIsSet("LP_NUM_THREADS") ? std::optional(qgetenv("LP_NUM_THREADS")) : std::nullopt,
              c.threads);
  }
}

}  // namespace
}  // namespace parlivo::host
