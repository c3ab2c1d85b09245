// The live panel's additions on the real controller with a scripted core: the hot keys and
// click-through, the extension's status, greeting, captions and commands, the screenshot key,
// the update check and the quick hot word.
#include <QDesktopServices>
#include <QHostAddress>
#include <QTcpServer>

#include "../extension_server/bridge_client.h"
#include "../live/live_fixture.h"
#include "../live_extension/extension_fixture.h"
#include "extension_server/bridge_service.h"
#include "hotwords/hotword_store.h"
#include "http_test_server.h"
#include "live_extension/bridge_callbacks.h"
#include "live_extras/live_panel_extras.h"
#include "webhook/update_check.h"

namespace parlivo::testing {
namespace {

using namespace std::chrono_literals;

// Receives the addresses the desktop would open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Has to be a slot, because QDesktopServices calls its handler by name through the meta-object.
  void open(const QUrl& url) { opened << url; }
};

// Port 0 makes the system choose an unused port. The probe closes on return, which leaves that
// port for the server to bind.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Runs the extras on the real controller with a real server and, unless recordToo is off, a
// recording bridge. `server` and `bridge` belong to this class and would be destroyed before the
// inherited controller, while the extras hold pointers to them; that is why the destructor resets
// the controller by hand.
class LiveExtrasTest : public LiveFixture {
 protected:
  LiveExtrasTest() {
    const quint16 port = freePort();
    // A range of a single port, so the server can only take the one just found.
    server.setPortRange(port, port);
  }
  // The extras take their handlers off the server: they go with the controller, before it.
  ~LiveExtrasTest() override { controller.reset(); }
  // Attaches the extras before the controller's startUp. Anything they depend on, such as
  // recordToo, a refused hot key or the update address, has to be set before this call.
  LivePanelExtras& makeExtras() {
    make(false);
    LiveExtrasDeps d;
    d.server = &server;
    // With null the extras have only the server to work with, as the test with a real client
    // needs.
    d.bridge = recordToo ? &bridge : nullptr;
    d.loadConfig = [this] { return config; };
    d.llmConfig = [this] { return llm; };
    // The controller owns the extras, so the plain pointer is only for access and is void once the
    // controller is gone.
    extras = new LivePanelExtras(c(), d);
    c().startUp();
    clock.advance(0ms);
    return *extras;
  }
  void pressKey(const QString& sequence) {
    // Fails when the key was never registered, so a missing hot key shows up here and not as a
    // missing effect later.
    ASSERT_TRUE(platform.keys.press(sequence)) << sequence.toStdString();
    // Moves no time; it only lets work that is already due run.
    clock.advance(0ms);
  }

  BridgeService server{clock};
  RecordingBridge bridge;
  bool recordToo = true;
  LivePanelExtras* extras = nullptr;
};

TEST_F(LiveExtrasTest, HotKeysSwitchClickThroughAndKeepTheSessionsPhase) {
  makeExtras();
  EXPECT_TRUE(platform.keys.keys.contains("Ctrl+Shift+M"));
  EXPECT_TRUE(platform.keys.keys.contains("Ctrl+Shift+S"));
  EXPECT_TRUE(c().clickThroughHotkeyReady());

  pressKey("Ctrl+Shift+M");
  EXPECT_TRUE(extras->windowModes()->clickThrough());
  EXPECT_EQ(c().phase(), Phase::Passthrough);
  // The phase changes at once, but the window follows asynchronously, so this part is waited for.
  ASSERT_TRUE(waitUntil([&] { return platform.windowManager.ignoringMouse; }));
  pressKey("Ctrl+Shift+M");
  EXPECT_EQ(c().phase(), Phase::Idle);
  ASSERT_TRUE(waitUntil([&] { return !platform.windowManager.ignoringMouse; }));

  // A session that starts while click-through is on keeps its phase when click-through goes off.
  pressKey("Ctrl+Shift+M");
  // Starting overrides the Passthrough phase although click-through stays on. Switching it off
  // must then not bring back the Idle from before.
  start();
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  pressKey("Ctrl+Shift+M");
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  // And one that ends while it is on.
  pressKey("Ctrl+Shift+M");
  // The mirror case: click-through covers a running session, the stop sets Idle, and the last key
  // press must not restore Transcribing.
  EXPECT_EQ(c().phase(), Phase::Passthrough);
  stop();
  EXPECT_EQ(c().phase(), Phase::Idle);
  pressKey("Ctrl+Shift+M");
  EXPECT_EQ(c().phase(), Phase::Idle);
}

TEST_F(LiveExtrasTest, WithoutTheHotKeyClickThroughIsRefusedWithAWarning) {
  // Must come before makeExtras(), where the keys are registered.
  platform.keys.refuse << "Ctrl+Shift+M";
  makeExtras();
  EXPECT_FALSE(c().clickThroughHotkeyReady());
  EXPECT_TRUE(platform.keys.keys.contains("Ctrl+Shift+S"));
  start();
  LogCapture log;
  // Switched on through code, since the key that would do it is not available. A window that
  // ignores the mouse could not be clicked to leave the mode again.
  extras->windowModes()->setClickThrough(true);
  clock.advance(0ms);
  EXPECT_FALSE(extras->windowModes()->clickThrough());
  // A refusal leaves the running session's phase as it was.
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_TRUE(toasts.contains("!" + WindowModes::kRefusedText));
  EXPECT_TRUE(log.contains("[pt] hotkey unavailable; refusing click-through"));
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(LiveExtrasTest, ScreenshotKeyBeforeAnySession) {
  makeExtras();
  pressKey("Ctrl+Shift+S");
  EXPECT_EQ(toasts, QStringList{"!请先开始记录，再截取屏幕"});
}

TEST_F(LiveExtrasTest, StatusGreetingAndCaptionsGoToTheExtension) {
  makeExtras();
  EXPECT_TRUE(server.listening());
  start();
  ASSERT_FALSE(bridge.statuses.empty());
  EXPECT_EQ(bridge.statuses.back().transcribing, true);
  EXPECT_EQ(bridge.statuses.back().sessionId, QString("7"));
  EXPECT_EQ(bridge.statuses.back().title, c().sessionTitle());
  // The greeting's delay after entering transcribing; the status above needs no such wait.
  clock.advance(400ms);
  EXPECT_EQ(bridge.announces, std::vector<bool>{true});

  emitLine(kStartQwen, finalLine("大家好，我们开始吧。", 100, 1800));
  ASSERT_FALSE(bridge.captions.empty());
  EXPECT_EQ(bridge.captions.back().text, "大家好，我们开始吧。");
  EXPECT_EQ(bridge.captions.back().tag, "others");
  EXPECT_TRUE(bridge.captions.back().isFinal);
  EXPECT_TRUE(bridge.captions.back().color.startsWith('#'));

  // The extension's "start" while running changes nothing; "stop" stops.
  const int starts = calls(kStartQwen);
  auto started = extras->callbacks()._handleBridgeCommand("start");
  // Awaited without moving the clock, since a "start" while running has nothing to wait for. The
  // "stop" below does need time to pass.
  EXPECT_EQ(await(std::move(started)), std::nullopt);
  EXPECT_EQ(calls(kStartQwen), starts);
  auto stopped = extras->callbacks()._handleBridgeCommand("stop");
  clock.advance(100ms);
  EXPECT_EQ(await(std::move(stopped)), std::nullopt);
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_EQ(bridge.statuses.back().transcribing, false);
}

TEST_F(LiveExtrasTest, DisposeTakesTheHandlersOffTheServer) {
  recordToo = false;
  makeExtras();
  BridgeClient client;
  client.open(*server.port(), server.token());
  // The server sends one frame by itself after the connection, so the answers to the two commands
  // are frames 1 and 2.
  ASSERT_TRUE(client.waitFrames(1));
  client.send(R"({"type":"command","name":"foo"})");
  ASSERT_TRUE(client.waitFrames(2));
  EXPECT_EQ(client.received[1], R"({"type":"commandResult","name":"foo","ok":false,"message":"未知命令：foo"})");
  // Only the controller's side is taken down; server and client stay connected. The same command
  // now gets the server's own "not ready" answer instead of reaching the handlers.
  c().dispose();
  client.send(R"({"type":"command","name":"foo"})");
  ASSERT_TRUE(client.waitFrames(3));
  EXPECT_EQ(client.received[2], R"({"type":"commandResult","name":"foo","ok":false,"message":"桌面端未就绪"})");
}

TEST_F(LiveExtrasTest, UpdateCheck) {
  HttpTestServer feed;
  // Set before the extras exist and undone at the end of the test.
  ScopedEnvVar url("ORVELLE_UPDATE_URL", (feed.baseUrl() + "/update.json").toUtf8());
  UrlCatcher catcher;
  // Covers file and ftp as well as the web schemes, so an address opened by mistake is recorded
  // and not launched on the desktop.
  for (const char* scheme : {"http", "https", "file", "ftp"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
  makeExtras();
  struct Case {
    int status;
    QByteArray body;
    QString toast;
    QString opened;
  };
  // The two cases with version 2.0.0 are newer but carry an address that is not a web one: they
  // count as a failed check, and nothing may be opened. An empty `opened` stands for that.
  const Case cases[] = {
      {200, R"({"version":"1.0.0","url":"https://parlivo.example/dl"})", "已是最新版本（1.0.0）", ""},
      {200, R"({"version":"1.2.0","url":"https://parlivo.example/dl?v=1.2"})", "发现新版本 1.2.0，正在打开下载页",
       "https://parlivo.example/dl?v=1.2"},
      {200, R"({"version":"2.0.0","url":"file:///etc/passwd"})", "!检查更新失败，请稍后重试", ""},
      {200, R"x({"version":"2.0.0","url":"javascript:alert(1)"})x", "!检查更新失败，请稍后重试", ""},
      {500, "{}", "!检查更新失败，请稍后重试", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body.toStdString());
    feed.answer("GET", "/update.json", ScriptedAnswer::json(k.status, k.body));
    toasts.clear();
    catcher.opened.clear();
    extras->checkUpdate();
    // The toast marks the end of a check, which works only because the list was cleared before it.
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts, QStringList{k.toast});
    EXPECT_EQ(catcher.opened, k.opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(k.opened)});
  }
  // The handlers are registered for the whole process and `catcher` is local, so they must be gone
  // before it is destroyed.
  for (const char* scheme : {"http", "https", "file", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(LiveExtrasTest, QuickHotWordWhileIdleAndWhileStreaming) {
  makeExtras();
  std::optional<QString> answer = "Parlivo";
  // Replaces the dialog. It captures `answer` by reference, so assigning the variable later
  // decides what the next call returns.
  extras->hotwordDialog = [&]() -> QCoro::Task<std::optional<QString>> { co_return answer; };
  extras->quickAddHotword();
  FakeClock::settle();
  ASSERT_EQ(c().hotwords()->count(), 1);
  EXPECT_TRUE(toasts.isEmpty());
  // The same word again is not added: nothing more happens.
  extras->quickAddHotword();
  FakeClock::settle();
  EXPECT_EQ(c().hotwords()->count(), 1);

  // Tingwu, streaming: the vocabulary is synced, then each channel's session reopened.
  useTingwu();
  // The scripted vocabulary id that lets the sync succeed until the fail() further down.
  binding->reply(kSyncHotwords, "vocab-1");
  start();
  ASSERT_EQ(c().phase(), Phase::Transcribing);
  const int starts = calls(kStartTingwu);
  answer = "术语";
  toasts.clear();
  extras->quickAddHotword();
  // Shows that reopening is delayed: nothing has happened after 1499 ms, and one reopening has
  // after 6499 ms.
  clock.advance(1499ms);
  EXPECT_EQ(calls(kStartTingwu), starts);
  clock.advance(5000ms);
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  // One channel is running, so exactly one session is opened again.
  EXPECT_EQ(calls(kStartTingwu), starts + 1);
  EXPECT_EQ(toasts.last(), "热词已更新并应用");

  // A vocabulary that cannot be synced: a warning and no reopening.
  binding->fail(kSyncHotwords, "sync failed");
  // A new word is needed, because one already in the list would end the action before any sync.
  answer = "另一个";
  toasts.clear();
  extras->quickAddHotword();
  clock.advance(5000ms);
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts.last(), "!热词设置没有生效，请稍后重试");
  EXPECT_EQ(calls(kStartTingwu), starts + 1);
}

TEST_F(LiveExtrasTest, SummaryCommandRunsTheBarsSummary) {
  makeExtras();
  start();
  // Without a line the command would be refused, as there would be nothing to summarise.
  emitLine(kStartQwen, finalLine("今天我们先过一下预算。", 100, 1800));
  auto summary = extras->callbacks()._handleBridgeCommand("summary");
  // The command returns when the summary has been asked for, not when it is finished; the wait on
  // the bar's busy count covers the rest.
  EXPECT_EQ(await(std::move(summary)), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return extras->aiBar()->busy() == 0; }));
  bool asked = false;
  // Searches all entries, so the test does not depend on where the question lands among the
  // captions.
  for (const auto& e : c().transcript()->entries()) asked |= e->aiKind == QString("ask") && e->text == "总结本次会议";
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace parlivo::testing

#include "live_extras_test.moc"
