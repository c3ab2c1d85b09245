// The status-bar item and the notifications on a private desktop, with a real XEmbed tray host
// (trayer) and a real notification server (dunst) started by the test, or without them: the
// item in the tray, its alert on the icon, tooltip and menu, the notification on the bus, its
// default action and the menu entry that show the main window, and the fallbacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUuid>

#include "channels/host_channels.h"
#include "fake_platform.h"
#include "host_clients/tray_service.h"
#include "host_desktop.h"
#include "notify_send_recorder.h"
#include "parlivo/log.h"
#include "parlivo/method_channel.h"
#include "platform/qt_window_manager.h"
#include "test_support.h"
#include "tray/desktop_notifications.h"
#include "window/main_window.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::await;
using parlivo::testing::waitUntil;
using testing::hostDesktop;
using testing::NotifySendRecorder;
using testing::runTool;
using testing::spawnedOutputPath;
using testing::XClient;

// Adds up the three channel distances and ignores alpha. The sum must stay below 60, so a colour
// off by 20 in each channel (60) no longer counts, while one off by 19 in each (57) does. The
// tolerance lets antialiased edge pixels of the icon count.
bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 60;
}

// Counts matching pixels over the whole image, so callers set their own threshold for how large a
// mark must be. An image without pixels gives 0.
int pixelsLike(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), colour) ? 1 : 0;
  return n;
}

// A file that can't be opened reads as an empty string, so a poll that runs before a spawned
// program has written anything just finds no match and tries again.
QString readFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Drives the host from the interface's side: tests invoke methods on `interfaceEnd`, `channels`
// answers them, and the result is read back from the X server, the session bus and the controller
// itself. Tray host and notification server are left to each test, because their absence or late
// start is part of what is tested.
class StatusBarDesktopTest : public ::testing::Test {
 protected:
  // `notifySendProgram` is static and outlives the test. Without the reset, a later test would
  // still point at the program of a recorder that was local to an earlier test body.
  void TearDown() override {
    DesktopNotifications::notifySendProgram = QStringLiteral("notify-send");
    resetMethodChannels();
  }

  void startTrayHost() {
    ASSERT_GT(hostDesktop().spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                   "200", "--heighttype", "pixel", "--height", "24"}),
              0);
    // Waits for Qt's own view of the tray rather than for the process, so that an install made
    // next finds a tray and does not start out waiting for one.
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  }

  void startNotificationServer() {
    ASSERT_GT(hostDesktop().spawn({"dunst"}), 0);
    // The server can be reached only once its name is registered on the session bus. A
    // notification sent before that would take the path for a missing server.
    ASSERT_TRUE(waitUntil([] {
      return QDBusConnection::sessionBus().interface()->isServiceRegistered(DesktopNotifications::kService).value();
    }));
  }

  // Everything said to and by the notification server from now on, as dbus-monitor prints it.
  void watchNotifications() {
    // The match rule keeps the log to the notification interface. The monitor sees only what
    // passes after it has started, so call this before the notification that a test looks for.
    ASSERT_GT(hostDesktop().spawn({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}), 0);
    // The monitor is in place once the bus has taken its name away.
    ASSERT_TRUE(waitUntil([] { return busLog().contains(QStringLiteral("NameLost")); }));
  }
  // Reads the whole output again at each call. Counts taken from it are therefore running totals,
  // not what came since the last look.
  static QString busLog() { return readFile(spawnedOutputPath("dbus-monitor")); }

  // The windows of this process that a tray host has embedded.
  std::vector<xcb_window_t> embeddedWindows() const {
    // A tray host reparents the icon's window into its own, so a window of this process whose
    // parent is not the root counts as embedded. Mapping is not checked here; callers that need a
    // visible item ask for it themselves.
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : x.descendants(x.root()))
      if (x.pidOf(w) == uint32_t(::getpid()) && x.parentOf(w) != x.root()) out.push_back(w);
    return out;
  }
  xcb_window_t trayItem() {
    std::vector<xcb_window_t> windows;
    // The list is stored inside the condition, so the window returned below is the one whose
    // mapping was checked. If nothing is embedded in time, the result is 0, which callers test
    // before they use it.
    EXPECT_TRUE(waitUntil([&] { return !(windows = embeddedWindows()).empty() && x.isMapped(windows.front()); }));
    return windows.empty() ? 0 : windows.front();
  }
  // The red alert mark on the item, as the X server shows it.
  bool markShown(xcb_window_t item) const { return pixelsLike(x.contents(item), TrayIcon::kAlertRed) > 4; }

  void call(const QString& method, QVariant args = {}) {
    // Checks only that the host replied with success. The item, the alert or the message on the
    // bus may follow later, which is why tests poll for them after a call.
    ASSERT_TRUE(await(interfaceEnd.invoke(method, args)).isSuccess()) << method.toStdString();
  }
  static QVariantMap notification(const QString& title, const QString& body) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
  }
  // A click on the icon with `button` (1 or 3: both open the menu).
  void openMenuFromTheIcon(xcb_window_t item, const char* button = "3") {
    // The click goes through the X server at the icon's place on the screen, so it also proves
    // that the embedded window receives input and not just that the menu can be opened from code.
    const QPoint centre = x.geometry(item).center();
    ASSERT_EQ(runTool(QStringLiteral("xdotool"),
                      {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", button}),
              0);
    ASSERT_TRUE(waitUntil([&] { return statusBar().menu()->isVisible(); }));
  }

  StatusBarController& statusBar() { return channels.statusBar(); }

  XClient x;
  MainWindow window;
  // Members are built in this order and destroyed in reverse: the manager and the channels take a
  // pointer to `window`, and the channels also take `preferences`, so both must be declared before
  // them.
  QtWindowManager manager{&window};
  parlivo::testing::FakePreferences preferences;
  HostChannels channels{preferences, &window};
  const MethodChannel interfaceEnd{QStringLiteral("orvelle/tray"), ChannelEnd::Interface};
};

TEST_F(StatusBarDesktopTest, InstallShowsOneItemWithTheLogoInTheTrayHost) {
  startTrayHost();
  startNotificationServer();
  LogCapture log;
  call(QStringLiteral("install"));
  // The second install must be without effect; the count of embedded windows below would be 2
  // otherwise.
  call(QStringLiteral("install"));
  const xcb_window_t item = trayItem();
  ASSERT_NE(item, 0u);
  EXPECT_EQ(embeddedWindows().size(), 1u);
  EXPECT_EQ(statusBar().item()->toolTip(), QStringLiteral("Parlivo"));
  // The logo mark in its accent colour, and no alert.
  EXPECT_TRUE(waitUntil([&] { return pixelsLike(x.contents(item), TrayIcon::kAccent) > 20; }));
  EXPECT_FALSE(markShown(item));

  // The order is alert line, show, separator, quit. The alert line exists from the start but stays
  // hidden and disabled while there is no alert, so the show entry has index 1 even when it is the
  // first one visible.
  const QList<QAction*> entries = statusBar().menu()->actions();
  ASSERT_EQ(entries.size(), 4);
  EXPECT_FALSE(entries[0]->isVisible());
  EXPECT_FALSE(entries[0]->isEnabled());
  EXPECT_EQ(entries[1]->text(), QStringLiteral("显示 Parlivo"));
  EXPECT_TRUE(entries[2]->isSeparator());
  EXPECT_EQ(entries[3]->text(), QStringLiteral("退出 Parlivo"));
  EXPECT_EQ(entries[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

  EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[tray] notifications granted=true err=nil")); }));
  const MethodResult status = await(interfaceEnd.invoke(QStringLiteral("notifStatus")));
  EXPECT_EQ(status.value, QVariant(true));
}

TEST_F(StatusBarDesktopTest, NotificationReachesTheServerAndRaisesTheAlertUntilTheMenuOpens) {
  startTrayHost();
  startNotificationServer();
  // Started before the first notification, so that the count of Notify calls further down begins
  // at zero.
  watchNotifications();
  call(QStringLiteral("install"));
  const xcb_window_t item = trayItem();
  ASSERT_NE(item, 0u);

  // The server reads markup in bodies: the body goes escaped, the title as it is.
  const QString body = QStringLiteral("Budget <draft> & plan");
  call(QStringLiteral("notify"), notification(QStringLiteral("R&D <weekly>"), body));
  EXPECT_TRUE(waitUntil([] {
    const QString log = busLog();
    // The "default" string is the key of the action that a click on the notification invokes.
    return log.contains(QStringLiteral("member=Notify")) && log.contains(QStringLiteral("string \"R&D <weekly>\"")) &&
           log.contains(QStringLiteral("string \"Budget &lt;draft&gt; &amp; plan\"")) &&
           log.contains(QStringLiteral("string \"default\""));
  })) << busLog().toStdString();

  EXPECT_TRUE(waitUntil([&] { return markShown(item); }));
  EXPECT_EQ(statusBar().item()->toolTip(), body);
  EXPECT_TRUE(statusBar().alertLine()->isVisible());
  // A single ampersand in an action's text marks a shortcut letter, so the menu line doubles it to
  // show one. The tooltip above carries the body unchanged.
  EXPECT_EQ(statusBar().alertLine()->text(), QStringLiteral("⚠︎ Budget <draft> && plan"));

  // A second one before the alert is acknowledged reaches the server too, but the alert keeps
  // the first text.
  call(QStringLiteral("notify"), notification(QStringLiteral("Second"), QStringLiteral("later news")));
  // Seeing the second call on the bus first makes the next check meaningful: the tooltip is read
  // after the second notification was handled.
  EXPECT_TRUE(waitUntil([] { return busLog().count(QStringLiteral("member=Notify")) == 2; }));
  EXPECT_EQ(statusBar().item()->toolTip(), body);

  openMenuFromTheIcon(item);
  EXPECT_FALSE(statusBar().alert());
  EXPECT_EQ(statusBar().item()->toolTip(), QStringLiteral("Parlivo"));
  EXPECT_FALSE(statusBar().alertLine()->isVisible());
  statusBar().menu()->hide();
  // The alert is cleared in the controller as the menu opens, but the icon's new picture reaches
  // the X server later, so this one is polled.
  EXPECT_TRUE(waitUntil([&] { return !markShown(item); }));
}

TEST_F(StatusBarDesktopTest, AlertShowsTheTitleWhenTheBodyIsEmptyAndEightyCharactersOfALongBody) {
  startTrayHost();
  call(QStringLiteral("install"));
  ASSERT_TRUE(waitUntil([&] { return statusBar().installed(); }));
  NotifySendRecorder notifySend;
  // No notification server runs in this test, so the recorder takes the place of the real
  // notify-send.
  DesktopNotifications::notifySendProgram = notifySend.program();

  call(QStringLiteral("notify"), notification(QStringLiteral("Only a title"), QString()));
  ASSERT_TRUE(waitUntil([&] { return statusBar().alert(); }));
  EXPECT_EQ(statusBar().item()->toolTip(), QStringLiteral("Only a title"));
  EXPECT_EQ(statusBar().alertLine()->text(), QStringLiteral("⚠︎ Only a title"));
  // Showing the window also acknowledges the alert. This is needed before the next notification,
  // since a pending alert keeps its first text.
  statusBar().showWindow();
  ASSERT_FALSE(statusBar().alert());

  // 85 characters, some outside the basic plane: the line takes 80 whole characters.
  QString longBody;
  // Each piece is 5 characters but 6 UTF-16 units, as the emoji takes a surrogate pair: 17 pieces
  // are 85 characters in 102 units. The expected 80 characters are 16 pieces, or 96 units. A cut
  // at 80 units would stop after 13 pieces and "ab".
  for (int i = 0; i < 17; ++i) longBody += QStringLiteral("ab😀cd");
  call(QStringLiteral("notify"), notification(QStringLiteral("T"), longBody));
  ASSERT_TRUE(waitUntil([&] { return statusBar().alert(); }));
  // Only the menu line is shortened; the tooltip holds the full body.
  EXPECT_EQ(statusBar().item()->toolTip(), longBody);
  QString eighty;
  for (int i = 0; i < 16; ++i) eighty += QStringLiteral("ab😀cd");
  EXPECT_EQ(statusBar().alertLine()->text(), QStringLiteral("⚠︎ ") + eighty);
}

TEST_F(StatusBarDesktopTest, DefaultActionOfTheNotificationShowsTheWindow) {
  startTrayHost();
  startNotificationServer();
  // The interface's own start-up path installs the item here, in place of a direct install call,
  // and is given the window manager through which the window is shown.
  await(TrayService::init(QPointer<WindowManager>(&manager)));
  ASSERT_TRUE(waitUntil([&] { return statusBar().installed(); }));
  ASSERT_FALSE(window.isVisible());

  call(QStringLiteral("notify"), notification(QStringLiteral("Meeting"), QStringLiteral("Recording stopped")));
  ASSERT_TRUE(waitUntil([&] { return statusBar().alert(); }));
  QByteArray count;
  // The action below needs a notification on display, and the alert alone does not prove that the
  // server has shown it yet.
  ASSERT_TRUE(waitUntil([&] {
    return runTool(QStringLiteral("dunstctl"), {"count", "displayed"}, &count) == 0 && count.trimmed() == "1";
  }));
  // What a click on the notification does.
  ASSERT_EQ(runTool(QStringLiteral("dunstctl"), {"action", "0"}), 0);
  EXPECT_TRUE(waitUntil([&] { return window.isVisible() && x.isMapped(static_cast<xcb_window_t>(window.winId())); }));
  EXPECT_FALSE(statusBar().alert());
  EXPECT_EQ(statusBar().item()->toolTip(), QStringLiteral("Parlivo"));
}

TEST_F(StatusBarDesktopTest, MenuEntryShowsTheWindow) {
  startTrayHost();
  await(TrayService::init(QPointer<WindowManager>(&manager)));
  const xcb_window_t item = trayItem();
  ASSERT_NE(item, 0u);
  ASSERT_FALSE(window.isVisible());

  openMenuFromTheIcon(item, "1");
  QMenu* menu = statusBar().menu();
  // The entry's rectangle is relative to the menu, while xdotool needs a place on the screen.
  // Index 1 is the show entry, behind the hidden alert line.
  const QPoint entry = menu->mapToGlobal(menu->actionGeometry(menu->actions().at(1)).center());
  ASSERT_EQ(runTool(QStringLiteral("xdotool"),
                    {"mousemove", QString::number(entry.x()), QString::number(entry.y()), "click", "1"}),
            0);
  EXPECT_TRUE(waitUntil([&] { return window.isVisible() && x.isMapped(static_cast<xcb_window_t>(window.winId())); }));
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(StatusBarDesktopTest, WithoutANotificationServerNotifySendIsTried) {
  startTrayHost();
  call(QStringLiteral("install"));
  const xcb_window_t item = trayItem();
  ASSERT_NE(item, 0u);
  NotifySendRecorder notifySend;
  DesktopNotifications::notifySendProgram = notifySend.program();
  LogCapture log;

  call(QStringLiteral("notify"), notification(QStringLiteral("-Standup"), QStringLiteral("Say \"hi\"\nthen go")));
  ASSERT_TRUE(waitUntil([&] { return notifySend.calls().size() == 1; }));
  // The "--" ends the options, so a title that begins with a dash is not read as one. The two-line
  // body appears as two entries in the recorded call.
  EXPECT_EQ(notifySend.calls().first(),
            (QStringList{"--app-name=Parlivo", "--icon=parlivo", "--", "-Standup", "Say \"hi\"", "then go"}));
  EXPECT_TRUE(log.contains(QStringLiteral("[tray] notification server unreachable")));
  // The alert still works.
  EXPECT_TRUE(waitUntil([&] { return markShown(item); }));
  const MethodResult status = await(interfaceEnd.invoke(QStringLiteral("notifStatus")));
  // The status stays false although notify-send delivered the message: the fallback does not count
  // as granted.
  EXPECT_EQ(status.value, QVariant(false));
  const MethodResult request = await(interfaceEnd.invoke(QStringLiteral("requestNotif")));
  EXPECT_EQ(request.value, QVariant(false));
}

TEST_F(StatusBarDesktopTest, ATrayHostStartingLaterGetsTheItemOnce) {
  LogCapture log;
  // Created before the install, so the single change expected below covers the whole way from
  // waiting to installed; the install that found no tray must not signal one.
  QSignalSpy changes(&statusBar(), &StatusBarController::statusItemChanged);
  call(QStringLiteral("install"));
  ASSERT_TRUE(waitUntil([&] { return statusBar().waitingForTray(); }));
  EXPECT_TRUE(log.contains(QStringLiteral("[tray] no system tray on this desktop")));
  EXPECT_FALSE(statusBar().installed());

  ASSERT_GT(hostDesktop().spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                 "200", "--heighttype", "pixel", "--height", "24"}),
            0);
  EXPECT_TRUE(waitUntil([&] { return embeddedWindows().size() == 1 && x.isMapped(embeddedWindows().front()); },
                        std::chrono::seconds(5)));
  EXPECT_TRUE(statusBar().installed());
  EXPECT_TRUE(statusBar().shown());
  EXPECT_FALSE(statusBar().waitingForTray());
  EXPECT_EQ(changes.count(), 1);
  // A later install adds nothing.
  call(QStringLiteral("install"));
  // That nothing happens can't be polled for, so the test gives a second item time to appear
  // before it counts.
  QTest::qWait(500);
  EXPECT_EQ(embeddedWindows().size(), 1u);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(statusBar().menu()->actions().size(), 4);
}

TEST_F(StatusBarDesktopTest, AStatusNotifierWatcherStartingLaterGetsTheItemOnce) {
  call(QStringLiteral("install"));
  ASSERT_TRUE(waitUntil([&] { return statusBar().waitingForTray(); }));
  ASSERT_GT(hostDesktop().spawn({"/usr/bin/python3", FAKE_NOTIFIER_WATCHER}), 0);
  // The watcher's output has one "registered " per registration, so the count shows a repeated one
  // as well as a missing one.
  const auto registrations = [] { return readFile(spawnedOutputPath("python3")).count(QStringLiteral("registered ")); };
  EXPECT_TRUE(waitUntil([&] { return registrations() == 1; }, std::chrono::seconds(5)))
      << readFile(spawnedOutputPath("python3")).toStdString();
  EXPECT_TRUE(statusBar().installed());
  QTest::qWait(500);
  EXPECT_EQ(registrations(), 1);
  EXPECT_TRUE(embeddedWindows().empty()) << "on the bus, not in an XEmbed tray";
}

// At start-up the item waits for the main window's first frame; a notification before that
// frame brings it at once, with its alert.
TEST_F(StatusBarDesktopTest, AHeldInstallWaitsForTheFirstFrameOrTheFirstNotification) {
  startTrayHost();
  // Must come before the install call. The tray host is already up, so an install that is not held
  // would put the item in at once.
  statusBar().installAfterFirstFrame(&window);
  call(QStringLiteral("install"));
  QTest::qWait(300);
  EXPECT_FALSE(statusBar().installed());
  EXPECT_TRUE(embeddedWindows().empty());
  window.show();
  ASSERT_TRUE(waitUntil([&] { return statusBar().installed(); }));
  EXPECT_NE(trayItem(), 0u);
  EXPECT_FALSE(statusBar().alert());
}

TEST_F(StatusBarDesktopTest, ANotificationBeforeTheFirstFrameInstallsTheHeldItemWithItsAlert) {
  startTrayHost();
  NotifySendRecorder notifySend;
  DesktopNotifications::notifySendProgram = notifySend.program();
  statusBar().installAfterFirstFrame(&window);
  call(QStringLiteral("install"));
  // The window is never shown in this test, so the notification alone can release the held
  // install.
  call(QStringLiteral("notify"), notification(QStringLiteral("Early"), QStringLiteral("before the first frame")));
  ASSERT_TRUE(waitUntil([&] { return statusBar().installed(); }));
  EXPECT_TRUE(statusBar().alert());
  EXPECT_EQ(statusBar().item()->toolTip(), QStringLiteral("before the first frame"));
  const xcb_window_t item = trayItem();
  ASSERT_NE(item, 0u);
  EXPECT_TRUE(waitUntil([&] { return markShown(item); }));
}

TEST_F(StatusBarDesktopTest, WithoutATrayHostInstallOnlyLogsAndNotificationsStillGoOut) {
  startNotificationServer();
  watchNotifications();
  LogCapture log;
  call(QStringLiteral("install"));
  EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[tray] no system tray on this desktop")); }));
  EXPECT_FALSE(statusBar().installed());

  call(QStringLiteral("notify"), notification(QStringLiteral("Before the tray"), QStringLiteral("still sent")));
  EXPECT_TRUE(waitUntil([] { return busLog().contains(QStringLiteral("string \"Before the tray\"")); }));
  // The notification goes out without an item, but it raises no alert, as there is no icon or menu
  // to show or acknowledge it.
  EXPECT_FALSE(statusBar().alert());
  EXPECT_TRUE(embeddedWindows().empty());
}

}  // namespace
}  // namespace parlivo::host
