// The live panel's window modes and hot keys on a bare X server with the host's own services:
// Ctrl+Shift+S runs a stand-in selection tool (cancelled: nothing; a picture: an entry with the
// text Tesseract finds in it), Ctrl+Shift+M lets clicks on the caption area reach the window
// below while the top column keeps taking them, and the orb is 84 x 84 and comes back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRasterWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core_client/core_client.h"
#include "extension_server/bridge_service.h"
#include "channels/host_channels.h"
#include "fake_core_binding.h"
#include "live/current_session.h"
#include "live/live_session_controller.h"
#include "live_extras/live_panel_extras.h"
#include "platform/host_platform.h"
#include "screenshots/screenshot_capture.h"
#include "test_support.h"
#include "window/main_window.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::waitUntil;
using testing::runTool;
using testing::XClient;

// Must equal the height of the topColumn rectangle in the QML text in SetUp, which repeats the
// number.
constexpr int kTopColumn = 96;

// A selection tool that does what SHOT_MODE says with the path it is given last.
const char* kStandIn = R"(#!/usr/bin/python3
import os, shutil, sys
if os.environ.get("SHOT_MODE") == "cancel":
    sys.exit(1)
shutil.copy(os.environ["SHOT_IMAGE"], sys.argv[-1])
)";

// Counts mouse presses that reach the window it is installed on. It only watches: the base class
// result lets the event travel on, so the window still handles it.
class PressCounter final : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) ++presses;
    return QObject::eventFilter(o, e);
  }
};

// True means that xdotool ran and exited with 0, not that the host has handled the key yet, so the
// tests wait for the effect afterwards.
bool keys(const QString& chord) { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), chord}) == 0; }

// Takes screen coordinates and goes through the X server, so the server picks the window that gets
// the click. That makes the input shape count, which an event sent straight to a window would
// bypass.
bool click(QPoint global) {
  return runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                  QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

class PanelModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the host's services are built, so that what they store lands in the temporary
    // folder; the screenshot test looks for its files below this data path.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    platform = std::make_unique<HostPlatform>(&window, home.path() + "/preferences.json");
    channels = std::make_unique<HostChannels>(platform->preferences(), &window);
    // The fake core answers each new session with id 7, which the screenshot test expects as the
    // session id and as the folder name.
    binding->reply(QStringLiteral("api::storage::begin_session"), 7);
    binding->reply(QStringLiteral("api::storage::list_sessions"), parlivo::testing::json::array());

    // Port 0 lets the system choose a free port. The probe closes again to release it, and the
    // server gets a range of just that one port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    server.setPortRange(probe.serverPort(), probe.serverPort());
    probe.close();

    LiveSessionDeps deps;
    deps.core = core;
    deps.platform = platform.get();
    live = std::make_unique<LiveSessionController>(deps);
    QObject::connect(live.get(), &LiveSessionController::toast, [this](const QString& m, bool) { toasts << m; });
    LiveExtrasDeps extrasDeps;
    extrasDeps.server = &server;
    extras = new LivePanelExtras(*live, extrasDeps);

    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import Parlivo
      Rectangle {
          property WindowModes modes
          color: "#20262a"
          Rectangle { objectName: "topColumn"; width: parent.width; height: 96; color: "#3a4a52"; visible: !modes.mini }
          MiniOrb { anchors.centerIn: parent; visible: modes.mini }
      })",
                      QUrl(QStringLiteral("qrc:/test/PanelPage.qml")));
    // The bindings read modes.mini as soon as the page is created, so modes has to be passed as an
    // initial property rather than set afterwards.
    page.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"modes", QVariant::fromValue(extras->windowModes())}})));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // Sets only the visual parent; the unique_ptr keeps ownership. A parent item does not resize
    // its children either, so the two connections below carry each window size over to the page,
    // down to the orb and back.
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    QObject::connect(&window, &QWindow::widthChanged, page.get(), [this](int w) { page->setWidth(w); });
    QObject::connect(&window, &QWindow::heightChanged, page.get(), [this](int h) { page->setHeight(h); });

    platform->mainWindow().show();
    id = static_cast<xcb_window_t>(window.winId());
    // Both sides must be ready: the X server has mapped the window and Qt has it exposed.
    ASSERT_TRUE(waitUntil([&] { return x.isMapped(id) && window.isExposed(); }));
    live->startUp();
    // Gives the window modes the height that stays clickable in click-through mode.
    extras->windowModes()->topColumnMeasured(kTopColumn);
  }
  void TearDown() override {
    live->dispose();
    live.reset();
    ScreenshotCapture::selectionTool = {"maim", "--select"};
  }

  QTemporaryDir home;
  XClient x;
  // Platform and channels receive this window's address, so it is declared before them and
  // outlives them.
  MainWindow window;
  std::unique_ptr<HostPlatform> platform;
  std::unique_ptr<HostChannels> channels;
  std::shared_ptr<parlivo::testing::FakeCoreBinding> binding = std::make_shared<parlivo::testing::FakeCoreBinding>();
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(binding);
  BridgeService server;
  std::unique_ptr<LiveSessionController> live;
  LivePanelExtras* extras = nullptr;
  QQmlEngine engine;
  // Declared after the engine, so the item is destroyed before the engine that created it.
  std::unique_ptr<QQuickItem> page;
  xcb_window_t id = 0;
  QStringList toasts;
};

// Presses the same key in three states: without a session it only shows a toast, with a cancelled
// selection it leaves nothing, and with a picture it adds one entry and one file.
TEST_F(PanelModesTest, ScreenshotKeyRunsTheSelectionToolAndReadsThePicture) {
  ASSERT_TRUE(keys("ctrl+shift+s"));
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts, QStringList{"请先开始记录，再截取屏幕"});

  QTemporaryDir tools;
  const QString script = tools.filePath("select");
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kStandIn);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QImage picture(1200, 260, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    // The inner block ends the painter before the picture is saved.
    QPainter p(&picture);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(72);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 1200, 260), Qt::AlignCenter, QStringLiteral("Quarterly targets"));
  }
  picture.save(tools.filePath("picture.png"));
  // The script reads the picture's path and SHOT_MODE from the environment it inherits from this
  // process.
  qputenv("SHOT_IMAGE", tools.filePath("picture.png").toUtf8());
  ScreenshotCapture::selectionTool = {script, "--select"};
  parlivo::testing::await(live->session().ensure());
  ASSERT_EQ(live->sessionId(), 7);

  // Esc in the selection: no file, no entry.
  qputenv("SHOT_MODE", "cancel");
  const size_t before = live->transcript()->entries().size();
  ASSERT_TRUE(keys("ctrl+shift+s"));
  // Nothing happening cannot be waited for, so a fixed pause gives a wrong entry time to appear.
  QTest::qWait(800);
  EXPECT_EQ(live->transcript()->entries().size(), before);
  const QString folder = home.path() + "/data/Parlivo/screenshots/7";
  // A folder that was never created lists as empty too, so this holds in both cases.
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

  qputenv("SHOT_MODE", "ok");
  ASSERT_TRUE(keys("ctrl+shift+s"));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto& entries = live->transcript()->entries();
        // The list may still be empty, so that is tested before back() is read. The long limit
        // leaves time for text recognition.
        return !entries.empty() && entries.back()->screenshotPath.has_value();
      },
      std::chrono::seconds(30)));
  const EntryRef& shot = live->transcript()->entries().back();
  EXPECT_TRUE(shot->screenshotPath->startsWith(folder + "/"));
  EXPECT_TRUE(shot->text.contains(QStringLiteral("Quarterly"), Qt::CaseInsensitive)) << shot->text.toStdString();
  // One file after two presses within the session: the cancelled one left none behind.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
  EXPECT_TRUE(toasts.contains("已截取屏幕"));
  qunsetenv("SHOT_MODE");
  qunsetenv("SHOT_IMAGE");
}

TEST_F(PanelModesTest, ClickThroughKeyLetsTheCaptionAreaPassClicks) {
  QRasterWindow below;
  below.setFlags(Qt::Window | Qt::FramelessWindowHint);
  // Covers the whole screen, so any click the panel lets through lands on a window that counts it.
  // The panel must then be raised above it.
  below.setGeometry(QRect(QPoint(0, 0), x.screenSize()));
  below.show();
  ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
  window.raise();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  ASSERT_TRUE(live->clickThroughHotkeyReady());
  PressCounter onPanel, onBelow;
  window.installEventFilter(&onPanel);
  below.installEventFilter(&onBelow);
  const QPoint origin = x.geometry(id).topLeft();

  ASSERT_TRUE(keys("ctrl+shift+m"));
  // Only the top 400 x 96 strip of the panel still takes input; the picture on screen is not cut.
  ASSERT_TRUE(waitUntil([&] { return x.inputShape(id) == std::vector<QRect>{QRect(0, 0, 400, kTopColumn)}; }));
  EXPECT_EQ(live->phase(), Phase::Passthrough);
  ASSERT_TRUE(click(origin + QPoint(200, 400)));
  ASSERT_TRUE(waitUntil([&] { return onBelow.presses == 1; }));
  EXPECT_EQ(onPanel.presses, 0);
  // The top column still takes clicks; one point below it does not.
  ASSERT_TRUE(click(origin + QPoint(200, 40)));
  ASSERT_TRUE(waitUntil([&] { return onPanel.presses == 1; }));
  // The strip covers rows 0 to 95, so y = 40 hits the panel and y = 97 falls through.
  ASSERT_TRUE(click(origin + QPoint(200, kTopColumn + 1)));
  ASSERT_TRUE(waitUntil([&] { return onBelow.presses == 2; }));

  ASSERT_TRUE(keys("ctrl+shift+m"));
  // The same key switches back, and the input area is the full 400 x 720 again.
  ASSERT_TRUE(waitUntil([&] { return x.inputShape(id) == std::vector<QRect>{QRect(0, 0, 400, 720)}; }));
  EXPECT_EQ(live->phase(), Phase::Idle);
  ASSERT_TRUE(click(origin + QPoint(200, 400)));
  // The panel's second press, after the one on its top column; the window below stays at the two
  // it got during click-through.
  ASSERT_TRUE(waitUntil([&] { return onPanel.presses == 2; }));
  EXPECT_EQ(onBelow.presses, 2);
}

TEST_F(PanelModesTest, TheOrbIsEightyFourSquareAndComesBack) {
  const QRect before = x.geometry(id);
  extras->windowModes()->enterMini();
  ASSERT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(84, 84); }));
  // The window shrinks towards its top left corner and does not move.
  EXPECT_EQ(x.geometry(id).topLeft(), before.topLeft());
  // Leaves time for the orb to be drawn; the saved image is for looking at and is not compared.
  QTest::qWait(300);
  window.grabWindow().save(QDir(parlivo::testing::screenshotDir()).filePath("mini_orb_x11.png"));

  extras->windowModes()->exitMini();
  ASSERT_TRUE(waitUntil([&] { return x.geometry(id) == before; }));
  // The orb is smaller than this minimum, so the limit cannot apply in mini mode and has to be
  // back after it.
  EXPECT_EQ(window.minimumSize(), QSize(320, 240));
}

}  // namespace
}  // namespace parlivo::host
