// Start-up against the real core library, found through ORVELLE_CORE_LIB_DIR.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "fake_clock.h"
#include "fake_platform.h"
#include "parlivo/app.h"
#include "parlivo/method_channel.h"
#include "speakers/speaker_groups.h"
#include "test_support.h"

namespace parlivo {
namespace {

TEST(AppMainWithCore, BindsTheBuiltCoreAndBuildsTheRootScreen) {
  testing::TempHome home;
  testing::FakePlatform platform;
  // Has to be stored before appMain runs: the active groups checked at the end come from it.
  platform.prefs.values.insert(QStringLiteral("ov-speaker-groups"), QJsonArray{"TeamA"});
  testing::FakeClock clock;
  QQmlEngine engine;
  QQuickWindow window;
  // The host's core stays unset, so start-up has to find and open the library itself instead of
  // using a binding handed in.
  AppHost host;
  host.engine = &engine;
  host.window = &window;
  host.platform = &platform;
  host.clock = &clock;
  testing::await(appMain(host));
  testing::FakeClock::settle();

  bool found = false;
  // The root screen is recognised by its objectName among the direct children of the content item.
  for (QQuickItem* item : window.contentItem()->childItems())
    found |= item->objectName() == QLatin1String("parlivoApp");
  EXPECT_TRUE(found);
  EXPECT_EQ(SpeakerGroups::active(), QStringList{"TeamA"});
  EXPECT_TRUE(platform.windowManager.visible);
}

}  // namespace
}  // namespace parlivo
