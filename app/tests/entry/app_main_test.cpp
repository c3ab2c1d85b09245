/*
 * Runs the whole start-up, appMain, against a fake platform and clock, and checks what it did from
 * the outside. The fixture's host() hands appMain the fakes, and the tray and core handlers write
 * their calls into one shared list, events, so that the order across both can be compared. Calls
 * on the window are kept apart, in the window manager's own log. Waits run on the fake clock, so
 * nothing timed happens until a test advances it. All cases but the last use a fake core; the last
 * opens a library to see it refused.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "config/lang_assist.h"
#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "entry/app_context.h"
#include "entry/parlivo_app_state.h"
#include "entry/window_setup.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "parlivo/app.h"
#include "parlivo/method_channel.h"
#include "speakers/speaker_groups.h"
#include "test_support.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

using testing::FakeClock;
using testing::FakeCoreBinding;
using testing::FakePlatform;
using testing::FakeReply;
using testing::json;

// The method channel handler and the core handlers capture this fixture, so they must not be
// called once it is gone.
class AppMainTest : public ::testing::Test {
 protected:
  // Channels, speaker groups and the assist flag are shared by the whole process, so they are put
  // back before each test; otherwise a value left by an earlier one could pass for the work of
  // start-up.
  void SetUp() override {
    resetMethodChannels();
    SpeakerGroups::resetForTests();
    LangAssist::enabled = false;
    MethodChannel(QStringLiteral("orvelle/tray"), ChannelEnd::Host)
        .setHandler([this](const QString& method, const QVariant&, MethodReply reply) {
          events << QStringLiteral("tray ") + method;
          reply(MethodResult::success());
        });
    for (const char* f : {"api::simple::init_app", "api::diarize::set_active_speaker_groups"}) {
      // Captured by value below, since the handler runs long after this loop has ended.
      const QString name = QString::fromLatin1(f);
      core->handle(name, [this, name](const json& args) {
        // Only the part after the last "::" is logged, with the arguments as JSON:
        // api::simple::init_app without arguments becomes "core init_app []".
        events << QStringLiteral("core %1 %2")
                      .arg(name.section(QStringLiteral("::"), -1), QString::fromStdString(args.dump()));
        // A second entry tells whether the root screen existed at the moment of the call, which
        // the order of the calls alone would not show.
        events << (rootScreen() ? QStringLiteral("root present") : QStringLiteral("root absent"));
        return FakeReply::value_(nullptr);
      });
    }
  }
  // The tray handler holds a pointer to this fixture, so it is dropped before the members are
  // destroyed.
  void TearDown() override {
    resetMethodChannels();
    ThemeFlag::setLight(false);
  }

  // Returns a fresh copy that a test may alter before passing it on. Its pointers lead to the
  // fixture's members, which outlive the start-up under test.
  AppHost host() {
    AppHost h;
    h.engine = &engine;
    h.window = &window;
    h.platform = &platform;
    h.core = core;
    h.clock = &clock;
    return h;
  }

  // Null as long as start-up has not put the root screen into the window, which is how the failure
  // cases see that it stopped early.
  QQuickItem* rootScreen() const {
    for (QQuickItem* item : window.contentItem()->childItems())
      if (item->objectName() == QLatin1String("parlivoApp")) return item;
    return nullptr;
  }

  std::shared_ptr<FakeCoreBinding> core = std::make_shared<FakeCoreBinding>();
  FakePlatform platform;
  FakeClock clock;
  QQmlEngine engine;
  QQuickWindow window;
  QStringList events;
};

TEST_F(AppMainTest, StartUpStepsRunInOrder) {
  platform.prefs.values.insert(QStringLiteral("ov-speaker-groups"), QJsonArray{"TeamA", "课程"});
  platform.prefs.values.insert(QStringLiteral("ov-lang-assist"), true);
  // The guide asks the tray for its notification right whenever it is shown: not a start-up step.
  platform.prefs.values.insert(QStringLiteral("ov-onboarded"), true);
  AppHost h = host();
  // The co_return is what makes this lambda a coroutine. Its captures live in the closure held by
  // h, not in the coroutine, so h has to outlive the call.
  h.refreshRemoteConfig = [this]() -> QCoro::Task<> {
    events << (rootScreen() ? QStringLiteral("refresh after the root") : QStringLiteral("refresh before the root"));
    co_return;
  };
  testing::await(appMain(h));

  // The whole list is compared, so an extra or repeated call fails as well as a wrong order. Both
  // core calls must come before the root screen exists, the refresh after.
  EXPECT_EQ(events, (QStringList{"core init_app []", "root absent", "tray install",
                                 R"(core set_active_speaker_groups [["TeamA","课程"]])", "root absent",
                                 "refresh after the root"}));
  EXPECT_EQ(core->callNames().first(), QStringLiteral("api::simple::init_app"));
  EXPECT_TRUE(LangAssist::enabled);
  QQuickItem* root = rootScreen();
  ASSERT_TRUE(root);
  EXPECT_EQ(window.title(), QStringLiteral("Parlivo"));
  auto* state = root->property("appState").value<ParlivoAppState*>();
  ASSERT_TRUE(state);
  // No mode is stored in this test, so the state falls back to dark.
  EXPECT_EQ(state->mode(), UiMode::Dark);
  ASSERT_TRUE(state->context());
  // Compares addresses: the context must use the very binding the host handed in, not another one.
  EXPECT_EQ(&state->context()->core()->binding(), core.get());
}

TEST_F(AppMainTest, CloseRequestOnlyHidesTheWindow) {
  testing::await(appMain(host()));
  FakeClock::settle();
  auto& wm = platform.windowManager;
  ASSERT_TRUE(wm.visible);
  EXPECT_TRUE(wm.preventClose);
  wm.requestClose();
  EXPECT_FALSE(wm.visible);
  EXPECT_EQ(wm.log.last(), QStringLiteral("hide"));
  EXPECT_TRUE(rootScreen()) << "the root screen stays";
}

// The cases share the fixture's core, engine and clock, but each gets its own platform and window,
// so the quit count starts at 0 and no earlier root screen is in the way.
TEST_F(AppMainTest, CloseQuitsWithoutAStatusItemAndQuitRequestsQuitEitherWay) {
  struct Case {
    const char* what;
    bool statusItem;
    bool close;  // else the user asks to quit (the item's entry, Ctrl+Q)
    bool quits;
  };
  const Case cases[] = {
      {"close with a status item", true, true, false},
      {"close without one", false, true, true},
      {"quit with a status item", true, false, true},
      {"quit without one", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    p.life.statusItem = c.statusItem;
    QQuickWindow w;
    AppHost h = host();
    h.platform = &p;
    h.window = &w;
    testing::await(appMain(h));
    // Past the start-up's visibility check, which would show the window again.
    clock.advance(Millis(kEnsureVisibleTries * kEnsureVisibleInterval.count() + 100));
    ASSERT_TRUE(p.windowManager.visible);
    if (c.close)
      p.windowManager.requestClose();
    else
      p.life.requestQuit();
    clock.advance(Millis(500));
    // Quitting hides the window too, so it is hidden in all four cases; only the number of quits
    // tells hiding from ending.
    EXPECT_FALSE(p.windowManager.visible);
    EXPECT_EQ(p.life.quits, c.quits ? 1 : 0);
  }
}

TEST_F(AppMainTest, WindowIsSetUpOnceReady) {
  struct Case {
    const char* name;
    bool fullScreen, maximized, minimized;
    QStringList leave;
  };
  const Case cases[] = {
      {"a normal window", false, false, false, {}},
      {"full screen, maximised, minimised", true, true, true, {"setFullScreen 0", "unmaximize", "restore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    p.windowManager.fullScreen = c.fullScreen;
    p.windowManager.maximized = c.maximized;
    p.windowManager.minimized = c.minimized;
    // The pointer at 2000,300 is on the second display. Centred in its visible area, a 400 x 720
    // window goes to 1440 + (1920 - 400) / 2 = 2200 and (1040 - 720) / 2 = 160.
    p.screenList.list = {{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)},
                         {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};
    p.screenList.cursor = {2000, 300};
    QQuickWindow w;
    // Starts opaque, so the alpha of 0 checked at the end can only come from start-up.
    w.setColor(Qt::white);
    AppHost h = host();
    h.platform = &p;
    h.window = &w;
    testing::await(appMain(h));
    FakeClock::settle();

    // The close guard comes before anything else, and the window leaves full screen, maximised and
    // minimised states before it is sized and placed. It is shown only after that.
    QStringList expected{"setPreventClose 1", "setTitleBarHidden 1 1"};
    expected << c.leave
             << QStringList{"setSize 400x720", "setPosition 2200,160", "setAlwaysOnTop 1", "setSkipTaskbar 0",
                            "setMinimumSize 320x240", "setResizable 1", "setSize 400x720", "setPosition 2200,160",
                            "show", "focus",
                            // the panel's start-up: click-through off, the whole window takes the pointer
                            "setIgnoreMouseEvents 0"};
    EXPECT_EQ(p.windowManager.log, expected);
    EXPECT_EQ(w.color().alpha(), 0);
  }
}

TEST_F(AppMainTest, VisibilityCheckCentresOnceWhenTheWindowIsUp) {
  testing::await(appMain(host()));
  FakeClock::settle();
  auto& wm = platform.windowManager;
  ASSERT_TRUE(wm.visible);
  // Drops the calls of the set-up, so that what follows is the check's work alone.
  wm.log.clear();
  clock.advance(std::chrono::milliseconds(300));
  // A window already up is only moved, not shown or focused again. The numbers are (1440 - 400) /
  // 2 = 520 and 25 + (875 - 720) / 2, rounded down to 102.
  EXPECT_EQ(wm.log, QStringList{"setPosition 520,102"});
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(wm.log.size(), 1);
}

TEST_F(AppMainTest, WindowThatNeverGetsReadyIsShownByTheCheck) {
  auto& wm = platform.windowManager;
  wm.autoReady = false;
  testing::await(appMain(host()));
  FakeClock::settle();
  // Without the ready signal none of the sizing, placing or showing has happened; the close guard
  // and the panel's pointer setting do not wait for it.
  EXPECT_EQ(wm.log, (QStringList{"setPreventClose 1", "setIgnoreMouseEvents 0"}));
  EXPECT_FALSE(wm.visible);
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(wm.visible);
  EXPECT_TRUE(wm.log.contains(QStringLiteral("show")));
  EXPECT_TRUE(wm.log.contains(QStringLiteral("focus")));
  EXPECT_TRUE(wm.alwaysOnTop);
  EXPECT_EQ(wm.minimumSize, QSize(320, 240));
}

TEST_F(AppMainTest, FailingCoreInitStopsStartUp) {
  core->fail(QStringLiteral("api::simple::init_app"), QStringLiteral("logging already set up\n\nCaused by:\n    x"));
  // The core's error has to reach the caller of appMain as a CoreError, not be swallowed on the
  // way.
  EXPECT_THROW(testing::await(appMain(host())), CoreError);
  FakeClock::settle();
  // The failed call is also the last one: no speaker groups are sent to a core that did not
  // initialise.
  EXPECT_EQ(core->callNames(), QStringList{"api::simple::init_app"});
  EXPECT_TRUE(platform.windowManager.log.isEmpty());
  EXPECT_FALSE(events.contains(QStringLiteral("tray install")));
  EXPECT_FALSE(rootScreen());
}

TEST_F(AppMainTest, CoreOfAnotherInterfaceStopsStartUp) {
  // The only case here that opens a real core (the others hand in a fake one), so the process
  // has opened none before it.
  QTemporaryDir dir;
  const QString marker = dir.filePath(QStringLiteral("calls"));
  qputenv("ORVELLE_FAKE_CORE_MARKER", marker.toLocal8Bit());  // the stand-in core notes each call here
  const QByteArray old = qgetenv("ORVELLE_CORE_LIB_DIR");
  qputenv("ORVELLE_CORE_LIB_DIR", OTHER_CORE_DIR);
  AppHost h = host();
  // With no binding handed in, appMain opens the library from the directory set above.
  h.core.reset();
  // Caught by hand because the message matters too: it has to say that the two are out of sync.
  try {
    testing::await(appMain(h));
    ADD_FAILURE() << "start-up went on";
  } catch (const CoreStateError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("out of sync"))) << e.what();
  }
  qputenv("ORVELLE_CORE_LIB_DIR", old);
  FakeClock::settle();
  EXPECT_FALSE(QFile::exists(marker)) << "no core function ran";
  // The refusal comes before any visible step, so neither the window nor the tray has been
  // touched.
  EXPECT_TRUE(platform.windowManager.log.isEmpty());
  EXPECT_TRUE(events.isEmpty());
  EXPECT_FALSE(rootScreen());
}

}  // namespace
}  // namespace parlivo
