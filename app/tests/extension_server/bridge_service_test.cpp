// The extension server with real WebSocket clients on 127.0.0.1: the pairing gate, the frames
// byte for byte, the ports, the handlers, the heartbeat and the slow-down of refused pairings.
#include "extension_server/bridge_service.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <stdexcept>

#include "bridge_client.h"
#include "config/deployment_settings.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "parlivo/log.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Runs the service against live sockets while its timers follow a fake clock. A test chooses the
// port range and stored token, starts the service, connects clients and compares the frames and
// log lines they cause. Socket traffic needs real time, so results are awaited by polling;
// heartbeat and slow-down move only when a test advances the clock. A client's first frame is the
// status, so replies are counted from index 1. Handlers, ports and preferences must be set before
// the step that uses them, usually before start().
class BridgeServiceTest : public ::testing::Test {
 protected:
  BridgeServiceTest() {
    prefs_.values.insert(BridgeService::kTokenKey, "K7P2QX");
    const quint16 first = freePortRun(2);
    // Both ends belong to the range: freePortRun(2) gives the first of two neighbouring free
    // ports, and the service may take either.
    service_.setPortRange(first, first + 1);
  }

  // An ASSERT leaves only this helper, not the test that called it. Tests that expect no listening
  // call service_.start() directly.
  void start() {
    service_.start(prefs_);
    ASSERT_TRUE(service_.listening());
  }
  // An extension client, open and past its status frame.
  std::unique_ptr<BridgeClient> pairedClient(std::optional<QString> origin = std::nullopt) {
    auto client = std::make_unique<BridgeClient>(origin);
    client->open(*service_.port(), service_.token());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the client. With another client already connected the count below is positive from
    // the outset, so this status frame is what shows the new one is in.
    EXPECT_TRUE(client->waitFrames(1)) << "no status frame";
    EXPECT_TRUE(waitUntil([&] { return service_.clients() > 0; }));
    return client;
  }

  // Declared before service_, which is built from it. Members are made in this order and destroyed
  // in reverse, so the clock and the preferences outlive the service.
  FakeClock clock_;
  FakePreferences prefs_;
  BridgeService service_{clock_};
};

// Compared as text, so key order and spacing count too. An absent title or session id is sent as
// an empty string, not as null.
const QString kIdleStatus = R"({"type":"status","transcribing":false,"title":"","sessionId":""})";

// An origin or token of nullopt means that the request has none, which differs from an empty one:
// the table has a case for both kinds of origin.
struct GateCase {
  const char* name;
  std::optional<QString> origin;
  std::optional<QString> token;
  bool accepted;
};

TEST_F(BridgeServiceTest, PairingGate) {
  start();
  // Five of these nine cases are refused. The clock stands still here, so a table with more than
  // ten refusals could run into the waiting that RefusalsSlowDownAfterTenInAMinute shows.
  const GateCase cases[] = {
      {"no origin, no token", std::nullopt, std::nullopt, false},
      {"no origin, wrong token", std::nullopt, "K7P2QY", false},
      {"no origin, token in other case", std::nullopt, "k7p2qx", false},
      {"web page origin with the token", "https://x", "K7P2QX", false},
      {"null origin with the token", "null", "K7P2QX", false},
      {"no origin with the token", std::nullopt, "K7P2QX", true},
      {"empty origin with the token", "", "K7P2QX", true},
      {"chrome extension with the token", "chrome-extension://abcdefghijklmnop", "K7P2QX", true},
      {"safari extension with the token", "safari-web-extension://1234", "K7P2QX", true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    BridgeClient client(c.origin);
    client.open(*service_.port(), c.token);
    if (c.accepted) {
      ASSERT_TRUE(client.waitFrames(1));
      EXPECT_EQ(client.received.first(), kIdleStatus);
      EXPECT_FALSE(client.closed);
      EXPECT_TRUE(log.contains("[bridge] extension connected (1)"));
      client.close();
      // The next case needs a count of zero: an accepted client is logged as "(1)", and a refused
      // one must leave the count at 0.
      ASSERT_TRUE(waitUntil([&] { return service_.clients() == 0; }));
      EXPECT_TRUE(log.contains("[bridge] extension disconnected (0)"));
    } else {
      ASSERT_TRUE(client.waitClosed());
      // The refusal reaches the client as a WebSocket close with code 1008, policy violation, and
      // no status frame may come before it.
      EXPECT_EQ(client.closeCode, 1008);
      EXPECT_EQ(client.closeReason, "pairing");
      EXPECT_TRUE(client.received.isEmpty());
      EXPECT_EQ(service_.clients(), 0);
      EXPECT_TRUE(log.contains("[bridge] rejected connection (origin=" + c.origin.value_or("") + ")"));
      // Two refused cases carry the right token with a wrong origin, so a log line that quoted the
      // request would give the token away.
      for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("K7P2QX")) << line.toStdString();
    }
  }
}

TEST_F(BridgeServiceTest, StatusFrameCarriesTheLastReportedState) {
  start();
  // Reported before anyone is connected: the service keeps the state and hands it to a client that
  // comes later.
  service_.updateStatus(true, QStringLiteral("周会 \"A\""), QStringLiteral("42"));
  auto client = pairedClient("chrome-extension://ext");
  EXPECT_EQ(client->received.first(), R"({"type":"status","transcribing":true,"title":"周会 \"A\"","sessionId":"42"})");

  // Unchanged values send nothing; a change goes to every client.
  auto second = pairedClient();
  service_.updateStatus(true, QStringLiteral("周会 \"A\""), QStringLiteral("42"));
  service_.updateStatus(false, std::nullopt, std::nullopt);
  ASSERT_TRUE(client->waitFrames(2));
  ASSERT_TRUE(second->waitFrames(2));
  // Exactly two frames prove that the repeated update was silent. Had it been sent, index 1 would
  // hold the 周会 status again and the idle one would be third.
  EXPECT_EQ(client->received.size(), 2);
  EXPECT_EQ(client->received[1], kIdleStatus);
  EXPECT_EQ(second->received[1], kIdleStatus);
}

TEST_F(BridgeServiceTest, PlainRequestGets404) {
  start();
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, *service_.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  // The token is right but there is no Upgrade header, so this is an ordinary HTTP request and not
  // a WebSocket handshake.
  socket.write("GET /?token=K7P2QX HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray reply;
  // The reply may come in pieces, so it is gathered until the server closes the connection. The
  // read after the loop picks up bytes that arrived between the last read and the close.
  ASSERT_TRUE(waitUntil([&] {
    reply += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  }));
  reply += socket.readAll();
  EXPECT_EQ(reply, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(service_.clients(), 0);
}

TEST_F(BridgeServiceTest, FirstFreePortOfTheRangeOnLoopbackOnly) {
  const quint16 first = freePortRun(3);
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, first));
  // Replaces the fixture's range, and must come before start(). With the first of three ports
  // held, the service has to settle on first + 1 and leave first + 2 alone.
  service_.setPortRange(first, first + 2);
  LogCapture log;
  start();
  EXPECT_EQ(*service_.port(), first + 1);
  EXPECT_EQ(service_.pairing(), QStringLiteral("ws://127.0.0.1:%1#K7P2QX").arg(first + 1));
  EXPECT_TRUE(log.contains(QStringLiteral("[bridge] listening on ws://127.0.0.1:%1").arg(first + 1)));

  // Another loopback address of this machine, and IPv6 loopback, reach nothing.
  for (const QHostAddress& other : {QHostAddress("127.0.0.2"), QHostAddress(QHostAddress::LocalHostIPv6)}) {
    QTcpSocket probe;
    probe.connectToHost(other, *service_.port());
    EXPECT_FALSE(probe.waitForConnected(1000)) << other.toString().toStdString();
  }
  // A second start while listening changes nothing.
  service_.start(prefs_);
  // The service itself now holds first + 1, so a second search through the range could have ended
  // on first + 2 and made the pairing text wrong.
  EXPECT_EQ(*service_.port(), first + 1);
}

TEST_F(BridgeServiceTest, DefaultRangeSkipsAHeldFirstPort) {
  // A service of its own, because the fixture has already given service_ another range. This one
  // keeps the default range.
  BridgeService service(clock_);
  QTcpServer holder;
  // Another instance may hold 17321 already; either way it is taken.
  holder.listen(QHostAddress::LocalHost, BridgeService::kFirstPort);
  service.start(prefs_);
  ASSERT_TRUE(service.listening());
  // Only a bound, not first + 1, since other programs on the machine may hold more ports of the
  // range.
  EXPECT_GT(*service.port(), BridgeService::kFirstPort);
  EXPECT_LE(*service.port(), BridgeService::kLastPort);
}

TEST_F(BridgeServiceTest, NoFreePortServesNothing) {
  const quint16 first = freePortRun(2);
  QTcpServer a, b;
  ASSERT_TRUE(a.listen(QHostAddress::LocalHost, first));
  ASSERT_TRUE(b.listen(QHostAddress::LocalHost, first + 1));
  service_.setPortRange(first, first + 1);
  LogCapture log;
  service_.start(prefs_);
  EXPECT_FALSE(service_.listening());
  EXPECT_EQ(service_.pairing(), "");
  // The whole log is compared: a failed start writes this one line and no "listening" line.
  EXPECT_EQ(log.lines(), QStringList{"[bridge] no free port on 127.0.0.1"});
  // Later, with a port free again, a new start listens.
  b.close();
  service_.start(prefs_);
  // The other server still holds the first port, so the freed second one is the only choice.
  // Comparing the optional itself also fails when there is no port.
  EXPECT_EQ(service_.port(), first + 1);
}

TEST_F(BridgeServiceTest, TokenIsKeptOrMade) {
  struct Case {
    QJsonValue stored;
    bool kept;
  };
  // A stored string of six or more characters is kept, even in lower case, which the alphabet for
  // new tokens lacks. "ABC23" has five and is replaced. The number 123456 is replaced too, because
  // it is not a string. The null value stands for nothing stored.
  const Case cases[] = {{QJsonValue("ABCDEFGH"), true},
                        {QJsonValue("ABC23"), false},
                        {QJsonValue(), false},
                        {QJsonValue(123456), false},
                        {QJsonValue("xyz789"), true}};
  for (const Case& c : cases) {
    FakePreferences prefs;
    if (!c.stored.isUndefined() && !c.stored.isNull()) prefs.values.insert(BridgeService::kTokenKey, c.stored);
    BridgeService service(clock_);
    const quint16 first = freePortRun(1);
    service.setPortRange(first, first);
    service.start(prefs);
    if (c.kept) {
      EXPECT_EQ(service.token(), c.stored.toString());
      // A kept token is not written back; a write here would mean that start() touches a pairing
      // that already works.
      EXPECT_EQ(prefs.writes, 0);
    } else {
      ASSERT_EQ(service.token().size(), 6);
      for (QChar ch : service.token()) EXPECT_TRUE(BridgeService::kTokenAlphabet.contains(ch)) << int(ch.unicode());
      // The new token must be stored as well as used, or the next start would make another and the
      // extension would have to pair again.
      EXPECT_EQ(prefs.values.value(BridgeService::kTokenKey).toString(), service.token());
    }
  }
  // The alphabet: A to Z without I and O, then 2 to 9.
  EXPECT_EQ(BridgeService::kTokenAlphabet.size(), 32);
  EXPECT_FALSE(BridgeService::kTokenAlphabet.contains('I'));
  EXPECT_FALSE(BridgeService::kTokenAlphabet.contains('O'));
  EXPECT_FALSE(BridgeService::kTokenAlphabet.contains('1'));
  EXPECT_FALSE(BridgeService::kTokenAlphabet.contains('0'));
  // New tokens differ (a secure random source, not a fixed seed).
  EXPECT_NE(BridgeService::makeToken(), BridgeService::makeToken());
}

TEST_F(BridgeServiceTest, ATokenThatCannotBeSavedStillPairsForTheSession) {
  FakePreferences prefs;
  prefs.failWrites = true;
  BridgeService service(clock_);
  const quint16 first = freePortRun(1);
  service.setPortRange(first, first);
  LogCapture log;
  service.start(prefs);
  ASSERT_TRUE(service.listening());
  // The log names the preference key, not the token.
  EXPECT_TRUE(log.contains(R"([bridge] cannot save "bridge-token"; the pairing holds until the program ends)"));
  ASSERT_EQ(service.token().size(), 6);
  EXPECT_EQ(service.pairing(), QStringLiteral("ws://127.0.0.1:%1#%2").arg(first).arg(service.token()));
  BridgeClient client;
  client.open(first, service.token());
  EXPECT_TRUE(client.waitFrames(1));
  EXPECT_EQ(service.clients(), 1);
}

TEST_F(BridgeServiceTest, AutoAnnounceSetting) {
  EXPECT_TRUE(service_.autoAnnounce());
  // Stored before start(), which is when the service is given the preferences; until then it
  // reports the default, true.
  prefs_.values.insert(BridgeService::kAutoAnnounceKey, false);
  start();
  EXPECT_FALSE(service_.autoAnnounce());
  EXPECT_FALSE(prefs_.values.contains("bridge-auto-announce") && prefs_.writes > 0);
}

// Frames of one connection arrive in order. Once the answer to the last one is there, those before
// it have been dealt with, so the absence of their effects can be checked without waiting.
TEST_F(BridgeServiceTest, UnreadableFramesAreIgnoredAndTheNextOneIsAnswered) {
  QStringList commands;
  service_.setCommandHandler([&](QString name) -> QCoro::Task<std::optional<QString>> {
    commands << name;
    co_return std::nullopt;
  });
  start();
  auto client = pairedClient();
  client->send("not json");
  client->send("[1,2,3]");
  client->send("\"command\"");
  client->send("{\"type\":\"command\",\"name\":\"broken\"");
  // A valid command, but in a binary frame. If it were read, "binary" would show up in the list of
  // commands.
  client->sendBinary(R"({"type":"command","name":"binary"})");
  // 100,000 levels deep, 200 KB.
  client->send(R"({"type":"context","title":)" + QString(100'000, '[') + QString(100'000, ']') + "}");
  client->send(R"({"type":"pong"})");
  client->send(R"({"type":"whatever","name":"x"})");
  client->send(R"({"type":"command","name":"stop"})");
  ASSERT_TRUE(client->waitFrames(2));
  EXPECT_EQ(client->received[1], R"({"type":"commandResult","name":"stop","ok":true,"message":""})");
  EXPECT_EQ(commands, QStringList{"stop"});
  EXPECT_EQ(service_.clients(), 1);
  EXPECT_FALSE(service_.pageContext().has_value());
}

TEST_F(BridgeServiceTest, CommandResults) {
  struct Case {
    const char* name;
    bool withHandler;
    // The outcome is carried by the result: nullopt means success, a text is the failure message,
    // and the text of a thrown exception is used in the same way.
    std::function<QCoro::Task<std::optional<QString>>(QString)> handler;
    QString expected;
    QString logged;
  };
  const Case cases[] = {
      {"start", false, nullptr, R"({"type":"commandResult","name":"start","ok":false,"message":"桌面端未就绪"})",
       "[bridge] command start -> 桌面端未就绪"},
      {"stop", true, [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
       R"({"type":"commandResult","name":"stop","ok":true,"message":""})", "[bridge] command stop -> ok"},
      {"foo", true,
       [](QString n) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("未知命令：") + n; },
       R"({"type":"commandResult","name":"foo","ok":false,"message":"未知命令：foo"})",
       "[bridge] command foo -> 未知命令：foo"},
      {"summary", true,
       [](QString) -> QCoro::Task<std::optional<QString>> {
         throw std::runtime_error("出错了");
         // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
         // task and appears where that is awaited, instead of leaving the call itself.
         co_return std::nullopt;
       },
       R"({"type":"commandResult","name":"summary","ok":false,"message":"出错了"})",
       "[bridge] command summary -> 出错了"},
  };
  start();
  auto asker = pairedClient();
  auto other = pairedClient("chrome-extension://x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the cases independent of their order: a handler left from an earlier case would answer
    // one that expects none.
    service_.clearHandlers();
    if (c.withHandler) service_.setCommandHandler(c.handler);
    LogCapture log;
    // Taken from the asker but used for both clients. They have the same count, as each begins
    // with one status frame and then gets every reply.
    const qsizetype before = asker->received.size();
    asker->send(QStringLiteral(R"({"type":"command","name":"%1"})").arg(c.name));
    ASSERT_TRUE(asker->waitFrames(before + 1));
    EXPECT_EQ(asker->received.last(), c.expected);
    // Every client gets the reply, not only the one that asked.
    ASSERT_TRUE(other->waitFrames(before + 1));
    EXPECT_EQ(other->received.last(), c.expected);
    EXPECT_TRUE(log.contains(c.logged));
  }
}

TEST_F(BridgeServiceTest, PageQuestionsAndContext) {
  start();
  auto client = pairedClient();
  // No handler.
  client->send(R"({"type":"ask","question":"这是什么？"})");
  ASSERT_TRUE(client->waitFrames(2));
  EXPECT_EQ(client->received[1], R"({"type":"aiAnswer","markdown":"AI 暂不可用"})");

  QVariantMap contextSeen;
  QVariantList asked;
  service_.setPageContextHandler([&](const QVariantMap& page) { contextSeen = page; });
  service_.setPageQuestionHandler([&](QString q, QString sel, QVariantMap page) -> QCoro::Task<std::optional<QString>> {
    // Recorded before the branches, so the arguments can be checked for questions that throw or
    // have no answer too.
    asked = {q, sel, page};
    if (q == "boom") throw std::runtime_error("坏了");
    // No answer gives the client the same text as no handler; a thrown exception gives a different
    // one that includes its message.
    if (q == "none") co_return std::nullopt;
    co_return QStringLiteral("**答**：") + page.value("title").toString();
  });
  // Before any context, the page is an empty map.
  client->send(R"({"type":"ask","question":"none","selection":"选中"})");
  ASSERT_TRUE(client->waitFrames(3));
  EXPECT_EQ(client->received[2], R"({"type":"aiAnswer","markdown":"AI 暂不可用"})");
  EXPECT_EQ(asked, (QVariantList{"none", "选中", QVariantMap()}));

  // Fields are read as text whatever they hold.
  client->send(R"({"type":"context","title":" 周会 ","url":"https://m.example/1","meetingId":12,"platform":null})");
  // A context frame is not answered, so the wait is for the handler's record and not for a frame.
  ASSERT_TRUE(waitUntil([&] { return !contextSeen.isEmpty(); }));
  // Spaces in the title are kept, the number 12 becomes "12" and null becomes an empty string.
  const QVariantMap page{{"title", " 周会 "}, {"url", "https://m.example/1"}, {"meetingId", "12"}, {"platform", ""}};
  EXPECT_EQ(contextSeen, page);
  client->send(R"({"type":"ask","question":"q","selection":{"a":1}})");
  ASSERT_TRUE(client->waitFrames(4));
  // The question itself carried no page: the title comes from the context frame sent earlier on.
  EXPECT_EQ(client->received[3], R"({"type":"aiAnswer","markdown":"**答**： 周会 "})");
  // A selection that is an object arrives as its compact JSON text.
  EXPECT_EQ(asked, (QVariantList{"q", R"({"a":1})", page}));
  client->send(R"({"type":"ask","question":"boom"})");
  ASSERT_TRUE(client->waitFrames(5));
  EXPECT_EQ(client->received[4], R"({"type":"aiAnswer","markdown":"AI 处理失败：坏了"})");
}

TEST_F(BridgeServiceTest, ExtensionMessagesAreLoggedAndObserved) {
  start();
  auto client = pairedClient();
  int changes = 0;
  // Connected after pairing, so the changes of start() and of the new client are not counted.
  QObject::connect(&service_, &BridgeService::changed, [&] { ++changes; });
  LogCapture log;
  client->send(R"({"type":"hello","platform":"meet","meetingId":"abc","title":"T"})");
  // Here "ok" is the string "true", not a boolean, and is therefore logged as false.
  client->send(R"({"type":"announceResult","ok":"true","reason":"no input box"})");
  client->send(R"({"type":"announceResult","ok":true})");
  client->send(R"({"type":"debug","text":"hi there"})");
  ASSERT_TRUE(waitUntil([&] { return log.contains("[bridge] ext: hi there"); }));
  EXPECT_TRUE(log.contains("[bridge] announce result: ok=false no input box"));
  // Compared as a whole line: without a reason the line ends in a space.
  EXPECT_TRUE(log.lines().contains("[bridge] announce result: ok=true "));
  EXPECT_EQ(changes, 3);

  // The extension asks for the greeting: manual means the user sends it.
  client->send(R"({"type":"announceNow","manual":true})");
  ASSERT_TRUE(client->waitFrames(2));
  EXPECT_TRUE(log.contains("[bridge] announce requested by client manual=true"));
  EXPECT_TRUE(log.contains("[bridge] announce auto=false clients=1"));
  // "manual":true turns into "autoSend":false: the two flags are opposites.
  EXPECT_EQ(client->received[1],
            QStringLiteral(R"({"type":"announce","text":"%1","autoSend":false,"title":"","sessionId":""})")
                .arg(BridgeService::greetingText()));
  // The sentence, then the product's address when the build names one.
  EXPECT_EQ(BridgeService::greetingText(),
            "你好。我正在使用 Parlivo 扩展程序转录本次通话。" + deployment::websiteUrl());
}

TEST_F(BridgeServiceTest, OutsideTextsAreCutInTheLog) {
  start();
  const QString longFailure(5000, u'错');
  service_.setCommandHandler([&](QString) -> QCoro::Task<std::optional<QString>> { co_return longFailure; });
  auto client = pairedClient();
  // An extension's debug text of 900 KB, and the like.
  const QString huge = QStringLiteral("调试：") + QString(900'000, u'x');
  const QString cut = loggedText(huge);
  // Checks loggedText() itself first, since the expected lines below are built with it and would
  // otherwise prove little.
  ASSERT_EQ(cut, huge.left(kLoggedTextChars) + QStringLiteral("…"));
  const struct {
    const char* name;
    QString message;
    QString line;
  } cases[] = {
      {"debug text", QStringLiteral(R"({"type":"debug","text":"%1"})").arg(huge), "[bridge] ext: " + cut},
      {"reason of an announce result",
       QStringLiteral(R"({"type":"announceResult","ok":false,"reason":"%1"})").arg(huge),
       "[bridge] announce result: ok=false " + cut},
      {"command name and its failure", QStringLiteral(R"({"type":"command","name":"%1"})").arg(huge),
       "[bridge] command " + cut + " -> " + loggedText(longFailure)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    client->send(c.message);
    // Whole lines are compared, so a text logged at full length would not match. The failure
    // output is limited to 300 characters because the captured lines can be huge.
    EXPECT_TRUE(waitUntil([&] { return log.lines().contains(c.line); }))
        << log.lines().join('\n').left(300).toStdString();
  }
  // The Origin of a refused upgrade.
  LogCapture log;
  const QString origin = QStringLiteral("https://") + QString(8000, u'a') + QStringLiteral(".example");
  BridgeClient web(origin);
  // The token is right; it is the web origin that gets this client refused and its long text into
  // the log.
  web.open(*service_.port(), service_.token());
  ASSERT_TRUE(web.waitClosed());
  EXPECT_TRUE(log.lines().contains("[bridge] rejected connection (origin=" + loggedText(origin) + ")"));
}

TEST_F(BridgeServiceTest, CaptionsAndAnnounceNeedAClient) {
  start();
  LogCapture log;
  // Without a client a caption is dropped without a log line, while an announcement logs that it
  // was skipped. Neither is kept for the client that connects below, whose frames begin with the
  // status.
  service_.caption({"#1a2b3c", "我", "selfSpeaker", "你好", "", true});
  service_.announceNow(true);
  EXPECT_EQ(log.lines(), (QStringList{"[bridge] announce auto=true clients=0",
                                      "[bridge] announce skipped: no extension connected"}));

  auto client = pairedClient();
  service_.updateStatus(true, QStringLiteral("周会"), QStringLiteral("7"));
  // The fields are colour, speaker, tag, text, translation and final, an order that differs from
  // the keys of the frame.
  service_.caption({"#1a2b3c", "张三", "others", "大家好", "Hello all", false});
  service_.announceNow(true);
  // The four frames are the status on connecting, the changed status, the caption and the
  // announcement, which takes its title and session id from that status.
  ASSERT_TRUE(client->waitFrames(4));
  // The time can be compared exactly because the fake clock is not advanced in this test.
  EXPECT_EQ(client->received[2], QStringLiteral(R"({"type":"caption","final":false,"speaker":"张三","color":"#1a2b3c",)"
                                                R"("text":"大家好","translation":"Hello all","tag":"others","t":%1})")
                                     .arg(clock_.nowEpochMs()));
  EXPECT_EQ(client->received[3],
            QStringLiteral(R"({"type":"announce","text":"%1","autoSend":true,"title":"周会","sessionId":"7"})")
                .arg(BridgeService::greetingText()));
}

TEST_F(BridgeServiceTest, HeartbeatWhileAClientIsConnected) {
  start();
  // Without clients no timer is waiting; the first connection starts the heartbeat.
  EXPECT_EQ(clock_.pending(), 0);
  auto client = pairedClient();
  clock_.advance(24'999ms);
  // The 200 ms are real time, enough for a frame sent too early to come through the socket. The
  // fake clock does not move meanwhile.
  EXPECT_FALSE(client->waitFrames(2, 200ms));
  clock_.advance(1ms);
  ASSERT_TRUE(client->waitFrames(2));
  EXPECT_EQ(client->received[1], R"({"type":"ping"})");
  clock_.advance(25'000ms);
  ASSERT_TRUE(client->waitFrames(3));
  EXPECT_EQ(client->received[2], R"({"type":"ping"})");

  // After the last client left the timer is gone: a client that comes 20 s later hears its own
  // heartbeat only, 25 s after it connected.
  client->close();
  ASSERT_TRUE(waitUntil([&] { return service_.clients() == 0; }));
  // Counted from the first connection, the client left at 50 s and the new one comes at 70 s. A
  // timer left over would fire at 75 s, within the next 10 s step. The new client's own ping is
  // due at 95 s, after the further 15 s.
  clock_.advance(20'000ms);
  auto later = pairedClient();
  clock_.advance(10'000ms);
  EXPECT_FALSE(later->waitFrames(2, 200ms));
  clock_.advance(15'000ms);
  ASSERT_TRUE(later->waitFrames(2));
  EXPECT_EQ(later->received[1], R"({"type":"ping"})");
}

TEST_F(BridgeServiceTest, RefusalsSlowDownAfterTenInAMinute) {
  start();
  auto connected = pairedClient();
  // The clock stands still during these attempts, so they fall in the same minute, and each must
  // be closed without any advance.
  auto refusedAtOnce = [&](int n) {
    for (int i = 0; i < n; ++i) {
      BridgeClient guess;
      guess.open(*service_.port(), QStringLiteral("WRONG%1").arg(i));
      ASSERT_TRUE(guess.waitClosed()) << i;
      EXPECT_EQ(guess.closeCode, 1008);
    }
  };
  refusedAtOnce(10);

  // From the 11th on, every upgrade waits its turn, one a second: the right token too.
  BridgeClient eleventh, twelfth, extension;
  eleventh.open(*service_.port(), QStringLiteral("AAAAAA"));
  twelfth.open(*service_.port(), QStringLiteral("BBBBBB"));
  extension.open(*service_.port(), service_.token());
  // All three must be waiting before the clock moves, or a late one would miss its turn and the
  // steps below would be off by one.
  ASSERT_TRUE(waitUntil([&] { return service_.waitingUpgrades() == 3; }));
  EXPECT_FALSE(eleventh.waitClosed(300ms));

  // Each second lets exactly one upgrade through, in the order of arrival: the eleventh, the
  // twelfth, then the extension. The checks after each step make sure that the next in line is
  // still waiting.
  clock_.advance(1000ms);
  ASSERT_TRUE(eleventh.waitClosed());
  EXPECT_EQ(eleventh.closeCode, 1008);
  EXPECT_EQ(eleventh.closeReason, "pairing");
  EXPECT_FALSE(twelfth.waitClosed(200ms));
  clock_.advance(1000ms);
  ASSERT_TRUE(twelfth.waitClosed());
  EXPECT_FALSE(extension.waitFrames(1, 200ms));
  clock_.advance(1000ms);
  ASSERT_TRUE(extension.waitFrames(1));
  EXPECT_EQ(extension.received.first(), kIdleStatus);
  EXPECT_FALSE(extension.closed);

  // The extension connected before the burst heard everything meanwhile.
  service_.updateStatus(true, std::nullopt, std::nullopt);
  // The earlier client has its first status and this update. It was never in the queue, as the
  // slow-down concerns new upgrades only.
  ASSERT_TRUE(connected->waitFrames(2));
  ASSERT_TRUE(extension.waitFrames(2));

  // A minute after the burst, refusals are answered at once again.
  clock_.advance(60'000ms);
  refusedAtOnce(3);
  // The client from before the burst and the extension that waited are both still connected.
  EXPECT_EQ(service_.clients(), 2);
}

TEST_F(BridgeServiceTest, ClientsAndChangesAreObserved) {
  int changes = 0;
  // Connected before start(), because starting to listen is itself the first change. Two
  // connections bring the count to 3 and two departures to 5.
  QObject::connect(&service_, &BridgeService::changed, [&] { ++changes; });
  start();
  EXPECT_EQ(changes, 1);
  auto a = pairedClient();
  auto b = pairedClient();
  EXPECT_EQ(service_.clients(), 2);
  EXPECT_EQ(changes, 3);
  a->close();
  ASSERT_TRUE(waitUntil([&] { return service_.clients() == 1; }));
  // Drops the socket without a closing handshake, unlike close() above; the service must notice
  // this departure as well.
  b->socket().abort();
  ASSERT_TRUE(waitUntil([&] { return service_.clients() == 0; }));
  EXPECT_EQ(changes, 5);
}

}  // namespace
