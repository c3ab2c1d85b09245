// The extension server under attack from a local process, with real sockets on 127.0.0.1 and
// the fake clock: token guessing, connections that never finish their request head, and
// messages larger than the server takes. A paired extension keeps working throughout.
#include <gtest/gtest.h>

#include <QTimer>
#include <memory>
#include <vector>

#include "bridge_client.h"
#include "extension_server/bridge_service.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "parlivo/log.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("K7P2QX");

// A server of its own (fresh refusal counts) with one extension paired before anything else.
struct Server {
  Server() {
    prefs.values.insert(BridgeService::kTokenKey, kToken);
    const quint16 first = freePortRun(1);
    service.setPortRange(first, first);
    service.start(prefs);
    EXPECT_TRUE(service.listening());
    paired.open(port(), kToken);
    EXPECT_TRUE(paired.waitFrames(1));
  }
  quint16 port() const { return service.port().value_or(0); }
  // Pushes a caption and waits until the paired extension has it.
  bool captionReachesPaired(const QString& text) {
    service.caption({"#1a2b3c", "我", "selfSpeaker", text, "", true});
    return waitUntil([&] { return !paired.received.isEmpty() && paired.received.last().contains(text); });
  }

  FakeClock clock;
  FakePreferences prefs;
  BridgeService service{clock};
  BridgeClient paired;
};

// One guessing connection at a time: the next wrong token as soon as the last one is answered
// (closed, or dropped unread).
class Guesser {
 public:
  Guesser(quint16 port, int id) : port_(port), id_(id) { next(); }
  ~Guesser() { stop(); }
  // Ends the guessing: the open socket is dropped, or closed with a close frame.
  void stop(bool closeFrame = false) {
    running_ = false;
    if (!socket_) return;
    if (closeFrame)
      socket_->close();
    else
      socket_->abort();
  }
  int answers = 0;

 private:
  void next() {
    auto socket = std::make_unique<QWebSocket>();
    QObject::connect(socket.get(), &QWebSocket::disconnected, [this] {
      ++answers;
      if (running_) QTimer::singleShot(0, [this] { next(); });
    });
    const QString token =
        QStringLiteral("Z%1%2").arg(id_, 2, 10, QLatin1Char('0')).arg(tries_++, 3, 10, QLatin1Char('0'));
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port_).arg(token)));
    socket_ = std::move(socket);  // the one answered is destroyed here, outside its signal
  }
  quint16 port_;
  int id_;
  int tries_ = 0;
  bool running_ = true;
  std::unique_ptr<QWebSocket> socket_;
};

// The extension as it pairs again: each time it is told to, it opens a new socket if its last
// one was closed before its status came.
class RetryingExtension {
 public:
  explicit RetryingExtension(quint16 port) : port_(port) {}
  // `waitOpen`: return once the upgrade is answered (else at once).
  void retry(bool waitOpen = true) {
    if (client_ && !client_->closed) return;
    client_ = std::make_unique<BridgeClient>();
    client_->open(port_, kToken, waitOpen);
  }
  bool accepted() const { return client_ && !client_->received.isEmpty(); }
  // Open on this side and not let in yet.
  bool waiting() const { return client_ && client_->connected && !client_->closed && !accepted(); }

 private:
  quint16 port_;
  std::unique_ptr<BridgeClient> client_;
};

// Starts `count` guessers and waits until the line is full and the rest are set aside.
std::vector<std::unique_ptr<Guesser>> startGuessers(Server& server, int count) {
  std::vector<std::unique_ptr<Guesser>> guessers;
  for (int i = 0; i < count; ++i) guessers.push_back(std::make_unique<Guesser>(server.port(), i));
  const int line = std::min(count, server.service.timings().maxWaiting);
  EXPECT_TRUE(waitUntil([&] {
    return server.service.waitingUpgrades() == line &&
           server.service.waitingUpgrades() + server.service.setAsideUpgrades() == count;
  }));
  return guessers;
}

// Waits until every guesser (and the extension when it is not let in yet) has its upgrade with
// the server again: the guessers answered at the last check are back.
bool allBack(Server& server, int guessers, const RetryingExtension& extension) {
  return waitUntil([&] {
    return server.service.waitingUpgrades() + server.service.setAsideUpgrades() ==
           guessers + (extension.waiting() ? 1 : 0);
  });
}

int linesWith(const LogCapture& log, const QString& text) {
  int n = 0;
  for (const QString& line : log.lines()) n += line.contains(text) ? 1 : 0;
  return n;
}

TEST(BridgeGuardTest, GuessingLearnsOneAnswerASecond) {
  struct Case {
    int connections;  // the guesser's sockets in parallel
  };
  for (const Case c : {Case{1}, Case{8}, Case{24}}) {
    SCOPED_TRACE(c.connections);
    Server server;
    const int checksBefore = server.service.tokenChecks();
    LogCapture log;
    std::vector<std::unique_ptr<Guesser>> guessers;
    for (int i = 0; i < c.connections; ++i) guessers.push_back(std::make_unique<Guesser>(server.port(), i));
    // Ten wrong tokens are answered at once; then every guess waits.
    ASSERT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == c.connections; }));
    EXPECT_EQ(server.service.tokenChecks() - checksBefore, 10);

    // The extension reconnects during the attack: its turn comes after the guesses ahead of it.
    BridgeClient returning;
    int secondsToAccept = -1;
    for (int second = 1; second <= 40 && (second <= 20 || secondsToAccept < 0); ++second) {
      if (second == 5) returning.open(server.port(), kToken);
      const int waiting = c.connections + (second >= 5 && secondsToAccept < 0 ? 1 : 0);
      // The guesser is as fast as the server lets it be: each answered socket is back waiting.
      ASSERT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == waiting; })) << second;
      server.clock.advance(1000ms);
      if (secondsToAccept < 0 && returning.waitFrames(1, 100ms)) secondsToAccept = second - 5 + 1;
      if (second == 20) {
        EXPECT_LE(server.service.tokenChecks() - checksBefore, 30);
      }
      ASSERT_TRUE(server.captionReachesPaired(QStringLiteral("第 %1 秒").arg(second))) << second;
    }
    EXPECT_EQ(secondsToAccept, c.connections + 1);
    EXPECT_LE(secondsToAccept, server.service.timings().maxWaiting);
    EXPECT_FALSE(returning.closed);
    EXPECT_FALSE(server.paired.closed);
    EXPECT_EQ(server.service.clients(), 2);
    for (auto& g : guessers) g->stop();

    // Ten refusal lines, then one line a minute with the count.
    const int refusals = server.service.tokenChecks() - checksBefore - 1;
    server.clock.advance(60'000ms);
    EXPECT_EQ(linesWith(log, "[bridge] rejected connection (origin="), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("[bridge] rejected %1 more connections in the last minute (%1 refused, 0 "
                                            "dropped unchecked)")
                                 .arg(refusals - 10)))
        << log.lines().join('\n').toStdString();
  }
}

TEST(BridgeGuardTest, AFullLineGivesItsLastPlaceToTheLatestNewcomer) {
  Server server;
  for (int i = 0; i < 10; ++i) {
    BridgeClient guess;
    guess.open(server.port(), QStringLiteral("WRONG%1").arg(i));
    ASSERT_TRUE(guess.waitClosed());
  }
  const int maxWaiting = server.service.timings().maxWaiting;
  std::vector<std::unique_ptr<BridgeClient>> queued;
  for (int i = 0; i < maxWaiting; ++i) {
    queued.push_back(std::make_unique<BridgeClient>());
    queued.back()->open(server.port(), QStringLiteral("QUEUE%1").arg(i));
  }
  ASSERT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == maxWaiting; }));
  const int checks = server.service.tokenChecks();
  LogCapture log;

  // Each newcomer takes the last place; the one it displaces is set aside, unanswered, and no
  // token is looked at.
  std::vector<std::unique_ptr<BridgeClient>> late;
  for (const QString& token : {QStringLiteral("EXTRA1"), QStringLiteral("EXTRA2"), kToken}) {
    late.push_back(std::make_unique<BridgeClient>());
    late.back()->open(server.port(), token);
    ASSERT_TRUE(waitUntil([&] { return server.service.setAsideUpgrades() == int(late.size()); }));
  }
  BridgeClient* extension = late.back().get();
  const std::vector<BridgeClient*> displaced = {queued.back().get(), late[0].get(), late[1].get()};
  EXPECT_EQ(server.service.waitingUpgrades(), maxWaiting);
  EXPECT_EQ(server.service.tokenChecks(), checks);
  for (BridgeClient* c : displaced) EXPECT_FALSE(c->closed);

  // The next check refuses the front and closes those set aside unread.
  server.clock.advance(1000ms);
  ASSERT_TRUE(queued.front()->waitClosed());
  EXPECT_EQ(queued.front()->closeCode, 1008);
  for (BridgeClient* c : displaced) {
    ASSERT_TRUE(c->waitClosed());
    EXPECT_NE(c->closeCode, 1008);
    EXPECT_TRUE(c->received.isEmpty());
  }
  EXPECT_EQ(server.service.setAsideUpgrades(), 0);

  // The extension keeps its place: its turn comes after the 30 still ahead of it, while two
  // newcomers a second contend for the place behind it.
  std::vector<std::unique_ptr<BridgeClient>> after;
  for (int second = 1; second <= maxWaiting - 2; ++second) {
    for (const char* which : {"A", "B"}) {
      after.push_back(std::make_unique<BridgeClient>());
      after.back()->open(server.port(), QStringLiteral("AFTER%1%2").arg(which).arg(second));
    }
    ASSERT_TRUE(waitUntil([&] { return server.service.setAsideUpgrades() == 1; })) << second;
    server.clock.advance(1000ms);
    ASSERT_TRUE(after[after.size() - 2]->waitClosed()) << second;
    EXPECT_FALSE(after.back()->closed) << second;
    EXPECT_FALSE(extension->waitFrames(1, 10ms)) << second;
  }
  server.clock.advance(1000ms);
  ASSERT_TRUE(extension->waitFrames(1));
  EXPECT_EQ(server.service.tokenChecks(), checks + maxWaiting);
  EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("仍在")));

  // Those that leave the line are gone from it at once, without a check.
  after.clear();
  EXPECT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == 0; }));
  EXPECT_EQ(server.service.tokenChecks(), checks + maxWaiting);
  server.clock.advance(60'000ms);
  EXPECT_TRUE(
      log.contains("[bridge] rejected 64 more connections in the last minute (31 refused, 33 dropped unchecked)"))
      << log.lines().join('\n').toStdString();
}

// Guessers that come back as soon as they are answered, twice as many as the line holds, and
// the extension retrying once a second at its own phase within the server's second. The clock
// moves only once everyone is back, so the guessers are as fast as can be.
TEST(BridgeGuardTest, AFloodOfGuessesLeavesTheExtensionItsTurn) {
  constexpr int kGuessers = 64;
  constexpr int kLimitMs = 60'000;
  const int phasesMs[] = {100, 300, 500, 700, 900};
  int acceptedRuns = 0;
  QStringList times;
  for (const int phaseMs : phasesMs) {
    SCOPED_TRACE(phaseMs);
    Server server;
    auto guessers = startGuessers(server, kGuessers);
    const int checksBefore = server.service.tokenChecks();
    RetryingExtension extension(server.port());
    int seconds = 0;
    while (server.service.clients() < 2 && (seconds + 1) * 1000 - phaseMs <= kLimitMs) {
      server.clock.advance(Millis(phaseMs));
      extension.retry();
      ASSERT_TRUE(allBack(server, kGuessers, extension)) << seconds;
      server.clock.advance(Millis(1000 - phaseMs));
      ++seconds;
      ASSERT_TRUE(allBack(server, kGuessers, extension)) << seconds;
      // One token a second, the extension's included.
      ASSERT_LE(server.service.tokenChecks() - checksBefore, seconds);
    }
    const bool accepted = server.service.clients() == 2;
    acceptedRuns += accepted ? 1 : 0;
    times.append(accepted ? QStringLiteral("%1 ms").arg(seconds * 1000 - phaseMs) : QStringLiteral("not in 60 s"));
    if (accepted) {
      EXPECT_TRUE(waitUntil([&] { return extension.accepted(); }));
    }
    EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("洪水中")));
    EXPECT_FALSE(server.paired.closed);
  }
  ::testing::Test::RecordProperty("accepted_after", times.join(", ").toStdString());
  std::printf("extension accepted after: %s\n", qPrintable(times.join(", ")));
  EXPECT_GE(acceptedRuns, 4) << times.join(", ").toStdString();
}

TEST(BridgeGuardTest, WhenTheGuessingStopsTheExtensionIsInWithinThreeSeconds) {
  constexpr int kGuessers = 64;
  const struct {
    const char* name;
    bool closeFrame;
  } cases[] = {{"guessers drop their sockets", false}, {"guessers close with a close frame", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    auto guessers = startGuessers(server, kGuessers);
    RetryingExtension extension(server.port());
    for (int second = 0; second < 5; ++second) {
      server.clock.advance(500ms);
      extension.retry();
      ASSERT_TRUE(allBack(server, kGuessers, extension));
      server.clock.advance(500ms);
      ASSERT_TRUE(allBack(server, kGuessers, extension));
    }
    ASSERT_EQ(server.service.clients(), 1);  // still behind the guesses ahead of it
    const int checksBefore = server.service.tokenChecks();

    // The upgrades of peers that left are gone at once, without a check.
    for (auto& g : guessers) g->stop(c.closeFrame);
    ASSERT_TRUE(allBack(server, 0, extension));
    EXPECT_EQ(server.service.tokenChecks(), checksBefore);

    int ms = 0;
    while (server.service.clients() < 2 && ms < 3000) {
      server.clock.advance(500ms);
      ms += 500;
      extension.retry();
      ASSERT_TRUE(allBack(server, 0, extension));
    }
    EXPECT_EQ(server.service.clients(), 2) << "not in within 3 s";
    EXPECT_TRUE(waitUntil([&] { return extension.accepted(); }));
    EXPECT_LE(server.service.tokenChecks() - checksBefore, ms / 1000);
  }
}

// More guessers than the line and the set-aside hold (fewer set aside than by default, so that a
// check's answers come back within the system's queue of 50 connections): the rest are left to
// that queue until the next check, not answered at once and straight back.
TEST(BridgeGuardTest, BeyondWhatIsHeldNoConnectionIsTakenUntilTheNextCheck) {
  Server server;
  BridgeService::Timings& t = server.service.timings();
  t.maxSetAside = 16;
  const int held = t.maxWaiting + t.maxSetAside;
  const int guessersCount = held + 8;
  std::vector<std::unique_ptr<Guesser>> guessers;
  for (int i = 0; i < guessersCount; ++i) guessers.push_back(std::make_unique<Guesser>(server.port(), i));
  auto answers = [&] {
    int n = 0;
    for (const auto& g : guessers) n += g->answers;
    return n;
  };
  auto full = [&] {
    return server.service.waitingUpgrades() == t.maxWaiting && server.service.setAsideUpgrades() == t.maxSetAside;
  };
  ASSERT_TRUE(waitUntil(full));
  for (int second = 1; second <= 5; ++second) {
    // Between two checks no more than those already on their way get an answer.
    const int before = answers();
    EXPECT_FALSE(waitUntil([&] { return answers() > before + guessersCount - held; }, 300ms)) << second;
    server.clock.advance(1000ms);
    ASSERT_TRUE(waitUntil(full)) << second;
    // A check answers the front and those set aside, and turns away what comes meanwhile.
    EXPECT_LE(answers() - before, 2 * guessersCount) << second;
    EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("第 %1 秒").arg(second)));
  }

  for (auto& g : guessers) g->stop();
  ASSERT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() + server.service.setAsideUpgrades() == 0; }));
  // The extension's connection waits in the system's queue until the next check takes
  // connections again; it is let in by the check after.
  RetryingExtension extension(server.port());
  extension.retry(false);
  int ms = 0;
  while (server.service.clients() < 2 && ms < 3000) {
    server.clock.advance(1000ms);
    ms += 1000;
    waitUntil([&] { return server.service.waitingUpgrades() == 1 || server.service.clients() == 2; }, 2s);
  }
  EXPECT_EQ(server.service.clients(), 2) << "not in within 3 s";
}

TEST(BridgeGuardTest, UnfinishedRequestHeadsTimeOut) {
  const struct {
    const char* name;
    QByteArray sent;
  } cases[] = {
      {"nothing sent", ""},
      {"head without its end", "GET /?token=K7P2QX HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"},
  };
  Server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(idle.waitForConnected(3000));
    idle.write(c.sent);
    ASSERT_TRUE(waitUntil([&] { return server.service.pendingRequests() == 1; }));
    server.clock.advance(9'999ms);
    EXPECT_FALSE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 200ms));
    server.clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(server.service.pendingRequests(), 0);
  }
  EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("还在")));
}

TEST(BridgeGuardTest, AThousandIdleConnectionsLeaveTheExtensionWorking) {
  Server server;
  constexpr int kIdle = 1000;
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  int dropped = 0;
  int mostPending = 0;
  const int cap = server.service.timings().maxPendingHeads;
  // Opened in waves of 40, each accepted by the server before the next (the kernel's accept
  // queue is short); all stay open on this side.
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    QObject::connect(idle.back().get(), &QTcpSocket::disconnected, [&] { ++dropped; });
    idle.back()->connectToHost(QHostAddress::LocalHost, server.port());
    if ((i + 1) % 40 != 0 && i + 1 != kIdle) continue;
    ASSERT_TRUE(waitUntil([&] {
      mostPending = std::max(mostPending, server.service.pendingRequests());
      return dropped + server.service.pendingRequests() == i + 1;
    })) << i;
  }
  // The oldest went as new ones came.
  EXPECT_EQ(dropped, kIdle - cap);
  EXPECT_LE(mostPending, cap);
  EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("照常")));
  // A new extension pairs meanwhile.
  BridgeClient second;
  second.open(server.port(), kToken);
  EXPECT_TRUE(second.waitFrames(1));
  // Ten seconds on, no unfinished head is left.
  server.clock.advance(10'000ms);
  EXPECT_TRUE(waitUntil([&] { return dropped == kIdle; })) << dropped;
  EXPECT_EQ(server.service.pendingRequests(), 0);
  EXPECT_EQ(server.service.clients(), 2);
}

TEST(BridgeGuardTest, MessagesOverOneMebibyteCloseWith1009) {
  constexpr qint64 kLimit = qint64(BridgeService::kMaxIncomingBytes);
  constexpr qint64 kHuge = 64ll << 20;
  const QByteArray open = R"({"type":"command","name":"stop","pad":")";
  const QByteArray close = R"("})";
  const struct {
    const char* name;
    qint64 size;      // the whole message
    qint64 fragment;  // its frames' size
    bool read;        // answered, the socket stays
  } cases[] = {
      {"exactly the limit in one frame", kLimit, kLimit, true},
      {"exactly the limit in fragments", kLimit, 256 << 10, true},
      {"one byte over in one frame", kLimit + 1, kLimit + 1, false},
      {"one byte over in fragments", kLimit + 1, 256 << 10, false},
      {"64 MiB in one frame", kHuge, kHuge, false},
      {"64 MiB in fragments of 512 KiB", kHuge, 512 << 10, false},
  };
  Server server;
  server.service.setCommandHandler([](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  // Bytes [from, from + n) of a command message of `total` bytes padded with "x".
  auto slice = [&](qint64 from, qint64 n, qint64 total) {
    QByteArray out(qsizetype(n), 'x');
    for (qint64 i = from; i < std::min<qint64>(from + n, open.size()); ++i)
      out[qsizetype(i - from)] = open[qsizetype(i)];
    const qint64 closeAt = total - close.size();
    for (qint64 i = std::max(from, closeAt); i < from + n; ++i)
      out[qsizetype(i - from)] = close[qsizetype(i - closeAt)];
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    RawBridgeClient client;
    ASSERT_TRUE(client.open(server.port(), kToken));
    ASSERT_TRUE(waitUntil([&] {
      client.pump();
      return !client.texts.isEmpty();
    }));
    // Streamed frame by frame, 64 KiB at a time, until done or closed.
    qint64 sent = 0;
    while (sent < c.size && !client.closed()) {
      const qint64 frameEnd = std::min(sent + c.fragment, c.size);
      client.frameHeader(sent == 0 ? 0x1 : 0x0, frameEnd == c.size, quint64(frameEnd - sent));
      while (sent < frameEnd) {
        const qint64 n = std::min<qint64>(64 << 10, frameEnd - sent);
        if (!client.payload(slice(sent, n, c.size))) break;
        sent += n;
      }
    }
    if (c.read) {
      ASSERT_TRUE(waitUntil([&] {
        client.pump();
        return client.texts.size() >= 2;
      }));
      EXPECT_EQ(client.texts.last(), R"({"type":"commandResult","name":"stop","ok":true,"message":""})");
      EXPECT_FALSE(client.closed());
    } else {
      ASSERT_TRUE(client.waitClosed());
      EXPECT_TRUE(
          waitUntil([&] { return log.contains("[bridge] closed a connection whose message exceeded 1048576 bytes"); }));
      EXPECT_EQ(client.closeCode, 1009);
      // Refused as it came, long before the end of a large one.
      if (c.size == kHuge) {
        EXPECT_LT(client.written, 16ll << 20);
      }
    }
  }
  EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("依旧")));
  EXPECT_FALSE(server.paired.closed);
}

TEST(BridgeGuardTest, AnUpgradeNotYetCheckedTakesNoMessageOver64KiB) {
  constexpr qint64 kLimit = qint64(BridgeService::kMaxUncheckedBytes);
  Server server;
  for (int i = 0; i < 10; ++i) {
    BridgeClient guess;
    guess.open(server.port(), QStringLiteral("WRONG%1").arg(i));
    ASSERT_TRUE(guess.waitClosed());
  }
  // Waiting for its check: the limit before acceptance holds.
  const struct {
    const char* name;
    qint64 size;
    bool kept;
  } cases[] = {{"exactly 64 KiB", kLimit, true}, {"one byte over", kLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawBridgeClient client;
    ASSERT_TRUE(client.open(server.port(), kToken));
    ASSERT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == 1; }));
    client.frameHeader(0x1, true, quint64(c.size));
    client.payload(QByteArray(qsizetype(c.size), 'x'));
    if (c.kept) {
      EXPECT_FALSE(client.waitClosed(200ms));
      EXPECT_EQ(server.service.waitingUpgrades(), 1);
      // Once let in, the full limit holds.
      server.clock.advance(1000ms);
      ASSERT_TRUE(waitUntil([&] {
        client.pump();
        return !client.texts.isEmpty();
      }));
      LogCapture log;
      const QByteArray message = R"({"type":"debug","text":")" + QByteArray(qsizetype(kLimit) * 4, 'y') + R"("})";
      client.frameHeader(0x1, true, quint64(message.size()));
      client.payload(message);
      EXPECT_TRUE(waitUntil([&] { return log.contains("[bridge] ext: yyy"); }));
      EXPECT_FALSE(client.closed());
    } else {
      ASSERT_TRUE(client.waitClosed());
      EXPECT_EQ(client.closeCode, 1009);
      EXPECT_TRUE(waitUntil([&] { return server.service.waitingUpgrades() == 0; }));
    }
  }
  EXPECT_TRUE(server.captionReachesPaired(QStringLiteral("照旧")));
}

}  // namespace
