// The renderer is Qt Quick's software one only where OpenGL would be a software rasterizer, and
// never against the user's own choice.
#include "platform/renderer_choice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <string>

namespace parlivo::host {
namespace {

// An ASSERT returns from this function only, which is why it returns void; the calling test goes
// on after a failure here.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(RendererChoice, AGraphicsDeviceIsADrmNodeOrNvidiasControlDevice) {
  QTemporaryDir root;
  // The control device lies beside the "dri" folder and not in it, so the two are looked for
  // separately.
  const QString dri = root.path() + "/dri", nvidia = root.path() + "/nvidiactl";
  EXPECT_FALSE(hasGraphicsDevice(dri, nvidia)) << "no folder, no NVIDIA device";
  ASSERT_TRUE(QDir(root.path()).mkdir("dri"));
  touch(dri + "/by-path");
  EXPECT_FALSE(hasGraphicsDevice(dri, nvidia)) << "only other entries";
  touch(dri + "/renderD128");
  EXPECT_TRUE(hasGraphicsDevice(dri, nvidia));
  // Removed before the next entry is made, so that each kind of device is shown to be enough by
  // itself.
  QFile::remove(dri + "/renderD128");
  touch(dri + "/card0");
  EXPECT_TRUE(hasGraphicsDevice(dri, nvidia));
  QFile::remove(dri + "/card0");
  touch(nvidia);
  EXPECT_TRUE(hasGraphicsDevice(dri, nvidia));
}

TEST(RendererChoice, SoftwareWhereOpenGlWouldBeSoftwareUnlessTheUserChose) {
  const struct {
    // The variables are passed in through a lookup function, so the cases never touch the real
    // environment of the process.
    std::map<std::string, QByteArray> env;
    bool device;
    bool software;
  } cases[] = {
      {{}, false, true},
      {{}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
      {{{"QT_QUICK_BACKEND", "software"}}, true, false},  // Qt follows it itself
      {{{"QSG_RHI_BACKEND", "opengl"}}, false, false},
      {{{"QT_QUICK_BACKEND", "rhi"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, false, false},
  };
  // The order of precedence shows in two rows: LIBGL_ALWAYS_SOFTWARE=1 with a device gives true,
  // but the same value together with QT_QUICK_BACKEND=rhi gives false, since a backend named by
  // the user wins.
  for (const auto& c : cases) {
    const auto env = [&](const char* name) {
      const auto it = c.env.find(name);
      // A variable that is not in the map reads as an empty array, as qgetenv() would give for an
      // unset one.
      return it == c.env.end() ? QByteArray() : it->second;
    };
    EXPECT_EQ(prefersSoftwareRenderer(env, c.device), c.software) << c.env.size() << " " << c.device;
  }
}

}  // namespace
}  // namespace parlivo::host
