/*
 * Plays the host side of each method channel and checks what the client classes make of its
 * answers. A client call travels by channel name and method name to the handler set on the host
 * end, whose reply or exception comes back as the awaited result. Where the answer is missing,
 * failed or of the wrong type, the client falls back to its own default. The tray channel also
 * runs the other way, with the host calling the client. Channels are matched by name rather than
 * passed in, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <QVariantMap>
#include <stdexcept>

#include "fake_platform.h"
#include "host_clients/clipboard_image.h"
#include "host_clients/ocr_service.h"
#include "host_clients/permissions.h"
#include "host_clients/tray_service.h"
#include "parlivo/log.h"
#include "parlivo/method_channel.h"
#include "test_support.h"

namespace parlivo {
namespace {

using testing::await;

// A host end that answers every method of a channel with a fixed value and records the calls.
class FakeHost {
 public:
  // The handler holds `this`, so a FakeHost has to stay at the address where it was built.
  // `channel_` is declared last and so is destroyed first, before the members its handler writes
  // to.
  explicit FakeHost(const QString& channel) : channel_(channel, ChannelEnd::Host) {
    channel_.setHandler([this](const QString& method, const QVariant& args, MethodReply reply) {
      calls << method;
      lastArgs = args;
      // The key decides, not the value: an entry holding a null QVariant is a success without a
      // value, while a method with no entry is reported as not implemented.
      if (answers.contains(method))
        reply(MethodResult::success(answers.value(method)));
      else
        reply(MethodResult::notImplemented());
    });
  }
  QVariantMap answers;
  QStringList calls;
  // Each call overwrites this, so a test has to read it before the next call on the same channel.
  QVariant lastArgs;

 private:
  MethodChannel channel_;
};

class HostClientsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetMethodChannels(); }
  void TearDown() override { resetMethodChannels(); }
};

TEST_F(HostClientsTest, WithoutHostHandlersEveryCallGivesItsDefault) {
  // The defaults differ: an unanswered status check counts both rights as granted, while an
  // unanswered request counts as refused.
  EXPECT_EQ(await(Permissions::check()), (PermissionStatus{true, true}));
  EXPECT_FALSE(await(Permissions::requestMic()));
  EXPECT_FALSE(await(Permissions::requestScreen()));
  await(Permissions::openScreenSettings());
  await(Permissions::revealApp());
  EXPECT_EQ(await(OcrService::recognize(QStringLiteral("/tmp/x.png"))), QString());
  EXPECT_FALSE(await(ClipboardImage::saveAsPng(QStringLiteral("/tmp/x.png"))));
  // The status has three outcomes: nullopt stands for "not known" and stays distinct from a host
  // that answers false.
  EXPECT_EQ(await(TrayService::notifStatus()), std::nullopt);
  EXPECT_FALSE(await(TrayService::requestNotification()));
  await(TrayService::openNotificationSettings());

  // The capture starts only here, so anything the calls above log stays out of the exact
  // comparison.
  LogCapture log;
  await(TrayService::notify(QStringLiteral("会议"), QStringLiteral("body")));
  EXPECT_EQ(log.lines(),
            QStringList{"[tray] notify failed: No implementation found for method notify on channel orvelle/tray"});
}

TEST_F(HostClientsTest, AFailureKeepsItsOwnMessage) {
  MethodChannel host(TrayService::kChannel, ChannelEnd::Host);
  struct Case {
    const char* what;
    MethodHandler handler;
    QString logged;
  };
  const Case cases[] = {
      {"the handler does not know the method",
       [](const QString&, const QVariant&, MethodReply reply) { reply(MethodResult::notImplemented()); },
       "[tray] notify failed: No implementation found for method notify on channel orvelle/tray"},
      {"the handler throws",
       [](const QString&, const QVariant&, MethodReply) -> void {
         // Nothing is replied here, so the await below can return only if the channel turns the
         // exception into a failed result carrying its text.
         throw std::runtime_error("notification daemon gone");
       },
       "[tray] notify failed: notification daemon gone"},
      {"the handler answers an error",
       [](const QString&, const QVariant&, MethodReply reply) {
         reply(MethodResult::failure(QStringLiteral("D-Bus: permission denied")));
       },
       "[tray] notify failed: D-Bus: permission denied"},
  };
  for (const Case& c : cases) {
    host.setHandler(c.handler);
    // A new capture in each round keeps the line of the previous case out of the comparison.
    LogCapture log;
    await(TrayService::notify(QStringLiteral("会议"), QStringLiteral("body")));
    EXPECT_EQ(log.lines(), QStringList{c.logged}) << c.what;
  }
  // The clients' defaults stand whatever the failure.
  MethodChannel permissions(Permissions::kChannel, ChannelEnd::Host);
  permissions.setHandler([](const QString&, const QVariant&, MethodReply) -> void { throw std::runtime_error("x"); });
  EXPECT_EQ(await(Permissions::check()), (PermissionStatus{true, true}));
  EXPECT_FALSE(await(Permissions::requestMic()));
}

TEST_F(HostClientsTest, WrongTypedAnswersGiveDefaults) {
  // QVariant would convert several of these answers: toBool() gives true for "true" and for 1, and
  // toString() gives "42" for 42. The defaults expected here show that the clients look at the
  // type instead of converting.
  FakeHost permissions(Permissions::kChannel);
  permissions.answers = {
      {"check", QStringLiteral("yes")}, {"requestMic", QStringLiteral("true")}, {"requestScreen", 1}};
  EXPECT_EQ(await(Permissions::check()), (PermissionStatus{true, true}));
  EXPECT_FALSE(await(Permissions::requestMic()));
  EXPECT_FALSE(await(Permissions::requestScreen()));

  FakeHost ocr(OcrService::kChannel);
  ocr.answers = {{"recognize", 42}};
  EXPECT_EQ(await(OcrService::recognize(QStringLiteral("/a.png"))), QString());

  FakeHost clipboard(ClipboardImage::kChannel);
  clipboard.answers = {{"saveImage", QStringLiteral("ok")}};
  EXPECT_FALSE(await(ClipboardImage::saveAsPng(QStringLiteral("/a.png"))));

  FakeHost tray(TrayService::kChannel);
  tray.answers = {{"notifStatus", QStringLiteral("granted")}, {"requestNotif", QVariant()}};
  EXPECT_EQ(await(TrayService::notifStatus()), std::nullopt);
  EXPECT_FALSE(await(TrayService::requestNotification())) << "none counts as false";
}

TEST_F(HostClientsTest, PermissionRightNeedsAnExactTrue) {
  struct Case {
    const char* name;
    QVariantMap answer;
    PermissionStatus expected;
  };
  // An empty map is still a map, so its missing members read as false. That differs from an answer
  // that is no map at all, such as "yes", where the default of both true applies.
  const Case cases[] = {
      {"both true", {{"mic", true}, {"screen", true}}, {true, true}},
      {"mic false", {{"mic", false}, {"screen", true}}, {false, true}},
      {"missing members", {}, {false, false}},
      {"texts and numbers", {{"mic", "true"}, {"screen", 1}}, {false, false}},
  };
  FakeHost host(Permissions::kChannel);
  for (const Case& c : cases) {
    host.answers = {{"check", c.answer}};
    EXPECT_EQ(await(Permissions::check()), c.expected) << c.name;
  }
}

TEST_F(HostClientsTest, AnswersAndArgumentsPassThrough) {
  FakeHost ocr(OcrService::kChannel);
  struct Case {
    QString answer, expected;
  };
  // The recognized text is trimmed at its ends only: the space inside "会议 纪要" stays, and a text of
  // nothing but whitespace becomes empty.
  for (const Case& c : {Case{"  会议 纪要\n", "会议 纪要"}, Case{" \t\n ", ""}, Case{"text", "text"}}) {
    ocr.answers = {{"recognize", c.answer}};
    EXPECT_EQ(await(OcrService::recognize(QStringLiteral("/shots/1.png"))), c.expected);
  }
  EXPECT_EQ(ocr.lastArgs.toMap(), (QVariantMap{{"path", "/shots/1.png"}}));

  FakeHost clipboard(ClipboardImage::kChannel);
  clipboard.answers = {{"saveImage", true}};
  EXPECT_TRUE(await(ClipboardImage::saveAsPng(QStringLiteral("/p.png"))));
  EXPECT_EQ(clipboard.lastArgs.toMap(), (QVariantMap{{"path", "/p.png"}}));

  FakeHost permissions(Permissions::kChannel);
  permissions.answers = {
      {"requestMic", true}, {"requestScreen", false}, {"openScreenSettings", QVariant()}, {"revealApp", QVariant()}};
  EXPECT_TRUE(await(Permissions::requestMic()));
  EXPECT_FALSE(await(Permissions::requestScreen()));
  await(Permissions::openScreenSettings());
  await(Permissions::revealApp());
  // The two calls answered with null give the test nothing to compare, so the recorded names are
  // what shows that they reached the host, and in which order.
  EXPECT_EQ(permissions.calls, (QStringList{"requestMic", "requestScreen", "openScreenSettings", "revealApp"}));

  FakeHost tray(TrayService::kChannel);
  tray.answers = {{"notify", QVariant()}, {"notifStatus", false}, {"requestNotif", true}};
  LogCapture log;
  await(TrayService::notify(QStringLiteral("识别中断"), QStringLiteral("网络异常")));
  EXPECT_EQ(tray.lastArgs.toMap(), (QVariantMap{{"title", "识别中断"}, {"body", "网络异常"}}));
  // A delivered notification logs its title and not its body.
  EXPECT_EQ(log.lines(), QStringList{"[tray] notify: 识别中断"});
  EXPECT_EQ(await(TrayService::notifStatus()), std::optional<bool>(false));
  EXPECT_TRUE(await(TrayService::requestNotification()));
}

// The host may ask for the window as soon as it handles "install", so init has to set its own
// handler before it sends that call. The test holds back the install reply to look at the state in
// between.
TEST_F(HostClientsTest, TrayInitServesShowWindowBeforeInstallCompletes) {
  testing::FakeWindowManager window;
  window.minimized = true;
  MethodChannel host(TrayService::kChannel, ChannelEnd::Host);
  // A copy of the reply outlives the handler call, which lets the test answer "install" later.
  MethodReply pendingInstall;
  QList<MethodResult> showAnswers;
  host.setHandler([&](const QString& method, const QVariant&, MethodReply reply) {
    if (method != QLatin1String("install")) return reply(MethodResult::notImplemented());
    // The host asks for the window while "install" is still unanswered.
    pendingInstall = reply;
    host.invoke(QStringLiteral("showWindow"), QVariant(), [&](MethodResult r) { showAnswers << r; });
  });
  LogCapture log;
  bool done = false;
  // The window and the flag are parameters because a coroutine keeps its parameters in its own
  // frame, while captures would stay in the lambda object.
  auto init = [](QPointer<WindowManager> w, bool* flag) -> QCoro::Task<> {
    auto init = TrayService::init(w);
    co_await std::move(init);
    *flag = true;
  };
  // This is not awaited: init cannot finish before `pendingInstall` is called further down, so
  // waiting here would block the test.
  auto task = init(&window, &done);
  ASSERT_TRUE(testing::waitUntil([&] { return !showAnswers.isEmpty(); }));
  // Still false, so "showWindow" was served while "install" was pending.
  EXPECT_FALSE(done);
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.log.contains(QStringLiteral("show")));
  EXPECT_EQ(window.log.last(), QStringLiteral("focus"));
  EXPECT_TRUE(showAnswers.first().isSuccess());

  // Other host calls are answered with nothing.
  showAnswers.clear();
  // The list was emptied first, or the wait below would end at once on the earlier answer.
  host.invoke(QStringLiteral("somethingElse"), QVariant(), [&](MethodResult r) { showAnswers << r; });
  ASSERT_TRUE(testing::waitUntil([&] { return !showAnswers.isEmpty(); }));
  EXPECT_TRUE(showAnswers.first().isSuccess());
  EXPECT_TRUE(showAnswers.first().value.isNull());

  // Only this reply lets init go on, set `done` and log the installation.
  pendingInstall(MethodResult::success());
  ASSERT_TRUE(testing::waitUntil([&] { return done; }));
  EXPECT_EQ(log.lines(), QStringList{"[tray] installed"});
}

TEST_F(HostClientsTest, TrayInstallFailureIsLoggedOnly) {
  testing::FakeWindowManager window;
  LogCapture log;
  // With no host handler the install call fails, yet the await neither throws nor hangs: the log
  // line is the only trace the caller gets.
  await(TrayService::init(&window));
  EXPECT_EQ(log.lines(),
            QStringList{"[tray] install failed: No implementation found for method install on channel orvelle/tray"});
}

}  // namespace
}  // namespace parlivo
