/*
 * Runs the local server from raw TCP connection to message exchange. A connection is held in
 * heads_ until its request head is complete, then goes to the WebSocket server or gets a 404. A
 * finished upgrade is checked at once or, at the slow pace, put in waiting_ for drainWaiting() to
 * check in turn. Accepted sockets join sockets_, whose frames go through onMessage() to handle(),
 * while replies, status, captions and pings leave through broadcast(). Each hand-over first
 * removes the handlers of the stage before, so a socket is dealt with by one stage at a time.
 */
#include "extension_server/bridge_service.h"

#include <QHostAddress>
#include <QJSEngine>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include "common/error_text.h"
#include "config/deployment_settings.h"
#include "extension_server/bridge_messages.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

namespace msg = bridge_messages;

constexpr qsizetype kMaxRequestHead = 16 * 1024;
constexpr int kCloseFallbackMs = 5000;
const QString kPairingReason = QStringLiteral("pairing");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The request head asks for a WebSocket: an "Upgrade" header naming "websocket".
bool isUpgradeRequest(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().toLower() != "upgrade") continue;
    // A search rather than an equality test, since the header may list several protocols.
    if (line.mid(colon + 1).toLower().contains("websocket")) return true;
  }
  return false;
}

bool extensionOrigin(const QString& origin) {
  return origin.isEmpty() || origin.startsWith(QLatin1String("chrome-extension://")) ||
         origin.startsWith(QLatin1String("safari-web-extension://"));
}

// Closes a refused socket with 1008 "pairing" and lets it go once closed (or after a while).
void closeRefused(QWebSocket* socket) {
  // Both connections have the socket as their context, so whichever fires first deletes it and the
  // other goes with it. The timer covers a peer that never completes the close.
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kCloseFallbackMs, socket, &QObject::deleteLater);
  socket->close(QWebSocketProtocol::CloseCodePolicyViolated, kPairingReason);
}

}  // namespace

BridgeService::BridgeService(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

BridgeService::~BridgeService() {
  // Suspended coroutines test their token when they resume; ending the guard tells them to return
  // without touching the members.
  alive_.end();
  heartbeat_.reset();
}

BridgeService& BridgeService::instance() {
  // Lives as long as the process; sockets close when it ends.
  static BridgeService* service = new BridgeService();
  return *service;
}

BridgeService* BridgeService::create(QQmlEngine*, QJSEngine*) {
  BridgeService* service = &instance();
  // Keeps the QML engine from deleting an object that C++ code shares through instance().
  QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
  return service;
}

QString BridgeService::makeToken() {
  QRandomGenerator* random = QRandomGenerator::system();
  QString token;
  // The alphabet has 32 characters, without I, O, 0 and 1, so the index runs from 0 to 31. Six
  // draws give 32^6 = 1,073,741,824 possible tokens.
  for (int i = 0; i < kTokenLength; ++i) token.append(kTokenAlphabet.at(int(random->bounded(quint32(32)))));
  return token;
}

QString BridgeService::greetingText() {
  const QString site = deployment::websiteUrl();
  return QStringLiteral("你好。我正在使用 Parlivo 扩展程序转录本次通话。") + site;
}

QString BridgeService::pairing() const {
  if (!port_) return QString();
  return QStringLiteral("ws://127.0.0.1:%1#%2").arg(*port_).arg(token_);
}

void BridgeService::clearHandlers() {
  commandHandler_ = {};
  questionHandler_ = {};
  contextHandler_ = {};
}

// --- start ----------------------------------------------------------------------------------

void BridgeService::start(Preferences& prefs) {
  // server_ is set only once a port is bound, so a start that found no free port can be tried
  // again.
  if (server_) return;
  autoAnnounce_ = prefs.boolValue(kAutoAnnounceKey).value_or(true);
  const std::optional<QString> stored = prefs.stringValue(kTokenKey);
  // A missing or too short token is replaced and stored; a longer one is kept as it is.
  if (!stored || stored->size() < kTokenLength) {
    token_ = makeToken();
    // Unsaved, the token still pairs until the program ends.
    if (!prefs.setValue(kTokenKey, token_))
      logLine(QStringLiteral("[bridge] cannot save \"bridge-token\"; the pairing holds until the program ends"));
  } else {
    token_ = *stored;
  }

  auto* server = new QTcpServer(this);
  std::optional<quint16> bound;
  // Counted in 32 bits so that the loop ends even with a last port of 65535, where a 16-bit
  // counter would wrap to 0.
  for (quint32 port = firstPort_; port <= lastPort_; ++port) {
    if (server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
      bound = quint16(port);
      break;
    }
  }
  if (!bound) {
    delete server;
    logLine(QStringLiteral("[bridge] no free port on 127.0.0.1"));
    return;
  }
  server_ = server;
  port_ = bound;
  // Never listens itself: it only completes upgrades on sockets that onRequestBytes() passes to
  // it.
  upgrader_ = new QWebSocketServer(QStringLiteral("Parlivo"), QWebSocketServer::NonSecureMode, this);
  connect(upgrader_, &QWebSocketServer::newConnection, this, &BridgeService::onUpgraded);
  connect(upgrader_, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode) {
    logLine(QStringLiteral("[bridge] upgrade failed: ") + upgrader_->errorString());
  });
  connect(server_, &QTcpServer::newConnection, this, &BridgeService::onTcpConnection);
  connect(server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    logLine(QStringLiteral("[bridge] server error: ") + server_->errorString());
  });
  logLine(QStringLiteral("[bridge] listening on ws://127.0.0.1:%1").arg(*port_));
  emit changed();
}

// --- requests ---------------------------------------------------------------------------------

void BridgeService::onTcpConnection() {
  while (server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    // Makes room before adding. With 32 heads pending, the front one, which is the oldest, goes
    // and the count stays at 32.
    if (int(heads_.size()) >= timings_.maxPendingHeads) dropHead(heads_.front().socket);
    heads_.push_back({socket, clock_.start(timings_.requestHeadTimeout, false, [this, socket] { dropHead(socket); })});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      forgetHead(socket);
      socket->deleteLater();
    });
    // Bytes that arrived before readyRead was connected may raise no further signal, so they are
    // looked at here.
    if (socket->bytesAvailable() > 0) onRequestBytes(socket);
  }
}

// Erasing the entry releases its deadline timer too. A socket without an entry changes nothing.
void BridgeService::forgetHead(QTcpSocket* socket) {
  heads_.remove_if([socket](const PendingHead& head) { return head.socket == socket; });
}

void BridgeService::dropHead(QTcpSocket* socket) {
  forgetHead(socket);
  // Comes before abort(), which emits disconnected and would otherwise run the handler from
  // onTcpConnection() as well.
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  socket->deleteLater();
}

void BridgeService::onRequestBytes(QTcpSocket* socket) {
  // Peek only: an upgrade's bytes are read again by the WebSocket server.
  const QByteArray head = socket->peek(std::min<qint64>(socket->bytesAvailable(), kMaxRequestHead + 4));
  const qsizetype end = head.indexOf("\r\n\r\n");
  // An incomplete head waits for more bytes until it passes the limit; beyond that it falls
  // through to the 404.
  if (end < 0 && head.size() <= kMaxRequestHead) return;
  forgetHead(socket);
  // The socket now changes hands. Left connected, the readyRead handler would go on to peek at
  // WebSocket frames as if they were a request head.
  disconnect(socket, nullptr, this, nullptr);
  if (end >= 0 && isUpgradeRequest(head.left(end))) {
    upgrader_->handleConnection(socket);
    return;
  }
  // The service's own handler is gone by now, so the socket has to delete itself.
  // disconnectFromHost() still sends the written reply before it closes.
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

void BridgeService::onUpgraded() {
  while (upgrader_->hasPendingConnections()) {
    QWebSocket* socket = upgrader_->nextPendingConnection();
    if (!socket) continue;
    // As a child of the service, a socket that is still waiting is deleted along with it.
    socket->setParent(this);
    // Refused as they arrive (1009), before a large message is held in memory: many may wait.
    socket->setMaxAllowedIncomingFrameSize(kMaxUncheckedBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxUncheckedBytes);
    // Asked afresh for each socket, since a refusal earlier in this loop may be the tenth and send
    // the next one to the line.
    if (slowPace())
      wait(socket);
    else
      check(socket);
  }
}

// Slow while the refusals of the last window reach the threshold, and while upgrades wait.
bool BridgeService::slowPace() {
  // Old refusals are pruned before counting. With ten refusals at seconds 0 to 9, the first
  // expires at second 60, which leaves nine; the pace is then normal again once the line is empty
  // and the drain has ended.
  const qint64 now = clock_.monotonicMs();
  while (!refusedAt_.empty() && now - refusedAt_.front() >= timings_.refusalWindow.count()) refusedAt_.pop_front();
  return draining_ || !waiting_.empty() || int(refusedAt_.size()) >= timings_.refusalsBeforeSlowdown;
}

// A check leaves the line at most one short of full, so the last place of a full line was taken
// since the last check: a newcomer takes it over, and the places before it are kept until their
// turn.
void BridgeService::wait(QWebSocket* socket) {
  // Both stores must be full for this, so with the default timings at most 32 + 64 = 96 upgrades
  // are held.
  if (int(waiting_.size()) >= timings_.maxWaiting && int(setAside_.size()) >= timings_.maxSetAside) {
    // Nothing more is held: take no connection until the next check rather than answer at once.
    turnAway(socket);
    // Sockets already upgraded can still arrive after the pause, so the flag keeps it from being
    // requested twice. closeSetAside() lifts it.
    if (!acceptPaused_) server_->pauseAccepting();
    acceptPaused_ = true;
    return;
  }
  // One that leaves while waiting or set aside is forgotten at once.
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { forgetUnchecked(socket); });
  if (int(waiting_.size()) < timings_.maxWaiting) {
    waiting_.emplace_back(socket);
  } else {
    // With 32 places, the holder of the last one moves to setAside_ and the other 31 stay where
    // they are.
    if (waiting_.back()) setAside_.push_back(waiting_.back());
    waiting_.back() = socket;
  }
  // The coroutine runs up to its first sleep within this call and so sets draining_ before
  // returning, which keeps a second drain from starting.
  if (!draining_) drainWaiting();
}

void BridgeService::forgetUnchecked(QWebSocket* socket) {
  // The entry is erased rather than left as a null pointer, so the sizes compared with the limits
  // count only sockets still present.
  std::erase_if(waiting_, [socket](const QPointer<QWebSocket>& w) { return w == socket; });
  std::erase_if(setAside_, [socket](const QPointer<QWebSocket>& w) { return w == socket; });
  disconnect(socket, nullptr, this, nullptr);
  socket->deleteLater();
}

void BridgeService::closeSetAside() {
  std::vector<QPointer<QWebSocket>> aside;
  // The list is emptied before any socket is closed, so nothing that happens during the loop can
  // alter what it walks over.
  aside.swap(setAside_);
  for (const QPointer<QWebSocket>& socket : aside) {
    if (!socket) continue;
    // Without this, the abort in turnAway() would call forgetUnchecked() for a socket already
    // being dropped.
    disconnect(socket, nullptr, this, nullptr);
    turnAway(socket);
  }
  // Reached after each sleep of the drain, even if everyone has left in the meantime, so a pause
  // lasts no longer than one interval.
  if (acceptPaused_) server_->resumeAccepting();
  acceptPaused_ = false;
}

QCoro::Task<> BridgeService::drainWaiting() {
  draining_ = true;
  const AliveToken alive = alive_.token();
  // Set-aside upgrades keep the loop going too, so they are closed even when the line itself has
  // emptied.
  while (!waiting_.empty() || !setAside_.empty()) {
    co_await clock_.sleep(timings_.checkInterval);
    // The service may have been destroyed during the sleep. The token lives in the coroutine's own
    // frame and can be tested before any member is used.
    if (!alive) co_return;
    closeSetAside();
    // Takes entries until one is still connected, checks that one and stops. Dead entries do not
    // use up the turn, and at one check a second the last of 32 places is reached after about 32
    // s.
    while (!waiting_.empty()) {
      QPointer<QWebSocket> socket = waiting_.front();
      waiting_.pop_front();
      if (!socket) continue;
      disconnect(socket, nullptr, this, nullptr);
      if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        continue;
      }
      check(socket);
      break;
    }
  }
  draining_ = false;
}

void BridgeService::check(QWebSocket* socket) {
  ++tokenChecks_;
  const QString origin = socket->origin();
  const QUrlQuery query(socket->requestUrl());
  // The first test keeps an empty token in the request from matching while the service has no
  // token. The value is percent-decoded before it is compared.
  const bool tokenOk = !token_.isEmpty() && query.hasQueryItem(QStringLiteral("token")) &&
                       query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded) == token_;
  if (extensionOrigin(origin) && tokenOk)
    accept(socket);
  else
    refuse(socket, origin);
}

void BridgeService::refuse(QWebSocket* socket, const QString& origin) {
  // This time is what slowPace() counts. turnAway() records none, because no token was looked at
  // there.
  refusedAt_.push_back(clock_.monotonicMs());
  logRefusal(origin, true);
  closeRefused(socket);
}

void BridgeService::turnAway(QWebSocket* socket) {
  logRefusal(socket->origin(), false);
  // Drops the connection without a closing handshake, so nothing lingers as it does in
  // closeRefused(). Handlers of the service must be off the socket by now.
  socket->abort();
  socket->deleteLater();
}

// The first refusals of each window are logged one by one; the rest are counted and summed up
// in one line when the window ends.
void BridgeService::logRefusal(const QString& origin, bool checked) {
  const qint64 now = clock_.monotonicMs();
  // A start of -1 means no window yet. Counts left from the window before are written out first,
  // so they do not mix with the new ones.
  if (logWindowStart_ < 0 || now - logWindowStart_ >= timings_.refusalWindow.count()) {
    flushRefusalSummary();
    summaryTimer_.reset();
    logWindowStart_ = now;
    linesInWindow_ = 0;
  }
  // Upgrades dropped unchecked never get a line of their own. With 13 checked refusals in a
  // window, ten are logged here and three are counted.
  if (checked && linesInWindow_ < timings_.refusalsBeforeSlowdown) {
    ++linesInWindow_;
    logLine(QStringLiteral("[bridge] rejected connection (origin=%1)").arg(loggedText(origin)));
    return;
  }
  ++(checked ? unloggedRefusals_ : unloggedUnchecked_);
  // One timer is enough for a window; later refusals only raise the counts it will report.
  if (summaryDue_) return;
  summaryDue_ = true;
  // The timer runs for the rest of the window: a first counted refusal 20 s into a 60 s window
  // gives 40 s.
  const Millis left(timings_.refusalWindow.count() - (now - logWindowStart_));
  summaryTimer_ = clock_.start(left, false, [this] { flushRefusalSummary(); });
}

void BridgeService::flushRefusalSummary() {
  // Cleared ahead of the early return, so the next counted refusal can start a timer again.
  summaryDue_ = false;
  if (unloggedRefusals_ + unloggedUnchecked_ == 0) return;
  logLine(QStringLiteral("[bridge] rejected %1 more connections in the last minute (%2 refused, %3 dropped unchecked)")
              .arg(unloggedRefusals_ + unloggedUnchecked_)
              .arg(unloggedRefusals_)
              .arg(unloggedUnchecked_));
  unloggedRefusals_ = 0;
  unloggedUnchecked_ = 0;
}

void BridgeService::accept(QWebSocket* socket) {
  // Raises the limit from 64 KiB to 1 MiB, since messages from this socket are read from now on.
  socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
  socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
  sockets_.append(socket);
  startHeartbeat();
  logLine(QStringLiteral("[bridge] extension connected (%1)").arg(sockets_.size()));
  emit changed();
  // Sent straight away, because updateStatus() speaks only on a change and a newcomer could wait
  // long for one.
  socket->sendTextMessage(msg::status(transcribing_, title_.value_or(QString()), sessionId_.value_or(QString())));
  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, socket](const QString& frame) { onMessage(socket, frame); });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { dropSocket(socket, QString()); });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this, socket](QAbstractSocket::SocketError) {
            dropSocket(socket, QStringLiteral("[bridge] socket error: ") + socket->errorString());
          });
}

void BridgeService::dropSocket(QWebSocket* socket, const QString& errorLine) {
  // A failure can raise both the error and the disconnected signal. The second call finds the
  // socket gone from the list and stops, so it is logged and deleted once.
  if (!sockets_.removeOne(socket)) return;
  // A failed socket is not read further.
  disconnect(socket, nullptr, this, nullptr);
  // The heartbeat runs only while someone is connected; startHeartbeat() makes a new one at the
  // next accept.
  if (sockets_.isEmpty()) heartbeat_.reset();
  if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
    logLine(QStringLiteral("[bridge] closed a connection whose message exceeded %1 bytes").arg(kMaxIncomingBytes));
  if (errorLine.isEmpty())
    logLine(QStringLiteral("[bridge] extension disconnected (%1)").arg(sockets_.size()));
  else
    logLine(errorLine);
  emit changed();
  socket->deleteLater();
}

void BridgeService::startHeartbeat() {
  // One repeating timer pings all sockets, so later connections share the first one's rhythm.
  if (heartbeat_) return;
  heartbeat_ = clock_.start(timings_.heartbeat, true, [this] { broadcast(msg::ping()); });
}

// --- incoming ---------------------------------------------------------------------------------

void BridgeService::onMessage(QWebSocket*, const QString& frame) {
  // A frame that does not decode is dropped without a reply. The sender is not passed on, as
  // answers go to every connected socket.
  const std::optional<msg::Incoming> message = msg::decode(frame);
  if (message) handle(*message);
}

void BridgeService::handle(const msg::Incoming& m) {
  const QString& type = m.type;
  if (type == QLatin1String("hello")) {
    emit helloReceived({{QStringLiteral("platform"), m.text(QStringLiteral("platform"))},
                        {QStringLiteral("meetingId"), m.text(QStringLiteral("meetingId"))},
                        {QStringLiteral("title"), m.text(QStringLiteral("title"))}});
    emit changed();
  } else if (type == QLatin1String("announceResult")) {
    const bool ok = m.isTrue(QStringLiteral("ok"));
    const QString reason = m.text(QStringLiteral("reason"));
    logLine(QStringLiteral("[bridge] announce result: ok=%1 %2").arg(boolText(ok), loggedText(reason)));
    emit announceResultReceived(ok, reason,
                                {{QStringLiteral("platform"), m.text(QStringLiteral("platform"))},
                                 {QStringLiteral("meetingId"), m.text(QStringLiteral("meetingId"))}});
    emit changed();
  } else if (type == QLatin1String("announceNow")) {
    const bool manual = m.isTrue(QStringLiteral("manual"));
    logLine(QStringLiteral("[bridge] announce requested by client manual=") + boolText(manual));
    // The sense is reversed: manual=true asks for a greeting that is not sent automatically, while
    // a missing member counts as false and gives autoSend=true.
    announceNow(!manual);
  } else if (type == QLatin1String("context")) {
    QVariantMap page;
    for (const char* key : {"title", "url", "meetingId", "platform"})
      page.insert(QLatin1String(key), m.text(QLatin1String(key)));
    // Replaces the whole page, with absent fields as empty text. answerQuestion() hands it to the
    // question handler later.
    page_ = page;
    if (contextHandler_) {
      // Calls a copy, so a handler that replaces or clears itself during the call does not destroy
      // the function being run.
      const PageContextHandler handler = contextHandler_;
      handler(page);
    }
    emit pageContextReceived(page);
    emit changed();
  } else if (type == QLatin1String("ask")) {
    answerQuestion(m.text(QStringLiteral("question")), m.text(QStringLiteral("selection")));
  } else if (type == QLatin1String("command")) {
    runCommand(m.text(QStringLiteral("name")));
  } else if (type == QLatin1String("debug")) {
    logLine(QStringLiteral("[bridge] ext: ") + loggedText(m.text(QStringLiteral("text"))));
  }
  // "pong" and anything else: nothing.
}

QCoro::Task<> BridgeService::runCommand(QString name) {
  const AliveToken alive = alive_.token();
  bool ok = false;
  QString message;
  if (!commandHandler_) {
    message = QStringLiteral("桌面端未就绪");
  } else {
    // The copy lives in the coroutine's frame, so clearHandlers() or a new handler does not pull
    // the function away while its command is still running.
    const CommandHandler handler = commandHandler_;
    std::exception_ptr error;
    std::optional<QString> failure;
    try {
      failure = co_await handler(name);
    } catch (...) {
      error = std::current_exception();
    }
    // Tested before either outcome is used, since the service may have gone while the handler ran,
    // whether it returned or threw.
    if (!alive) co_return;
    if (error) {
      message = errorText(error);
    } else {
      // No value means success. A reason counts as failure even when its text is empty.
      ok = !failure.has_value();
      message = failure.value_or(QString());
    }
  }
  broadcast(msg::commandResult(name, ok, message));
  logLine(QStringLiteral("[bridge] command %1 -> %2")
              .arg(loggedText(name), ok ? QStringLiteral("ok") : loggedText(message)));
}

QCoro::Task<> BridgeService::answerQuestion(QString question, QString selection) {
  const AliveToken alive = alive_.token();
  // Stands as the reply when no handler is installed or the handler returns nothing, so each
  // question gets an answer message.
  QString answer = QStringLiteral("AI 暂不可用");
  if (questionHandler_) {
    const PageQuestionHandler handler = questionHandler_;
    // Taken before the wait, so a context message that arrives meanwhile does not change the page
    // this question is about.
    const QVariantMap page = page_.value_or(QVariantMap());
    std::exception_ptr error;
    std::optional<QString> result;
    try {
      result = co_await handler(question, selection, page);
    } catch (...) {
      error = std::current_exception();
    }
    if (!alive) co_return;
    if (error)
      answer = QStringLiteral("AI 处理失败：") + errorText(error);
    else if (result)
      answer = *result;
  }
  broadcast(msg::aiAnswer(answer));
}

// --- outgoing ---------------------------------------------------------------------------------

void BridgeService::broadcast(const QString& message) {
  if (sockets_.isEmpty()) return;
  // Sending can lead to a socket being removed, so the loop walks a copy and asks the live list
  // again before it touches each pointer.
  const QList<QWebSocket*> snapshot = sockets_;
  for (QWebSocket* socket : snapshot) {
    if (!sockets_.contains(socket)) continue;
    // A result of 0 bytes is treated as a failed write.
    const bool sent = socket->state() == QAbstractSocket::ConnectedState && socket->sendTextMessage(message) > 0;
    if (sent) continue;
    // A socket that cannot be written to leaves the set without a notice.
    sockets_.removeOne(socket);
    // Disconnected before the abort, so dropSocket() does not run for it as well.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
  }
  if (sockets_.isEmpty()) heartbeat_.reset();
}

void BridgeService::updateStatus(bool transcribing, std::optional<QString> title, std::optional<QString> sessionId) {
  // Compared before the new values are moved in. A title that goes from absent to empty counts as
  // a change although both are sent as empty text. The values are stored even with nobody
  // connected, for accept() to send.
  const bool change = transcribing != transcribing_ || title != title_ || sessionId != sessionId_;
  transcribing_ = transcribing;
  title_ = std::move(title);
  sessionId_ = std::move(sessionId);
  if (change) broadcast(msg::status(transcribing_, title_.value_or(QString()), sessionId_.value_or(QString())));
}

void BridgeService::caption(const BridgeCaption& line) {
  // Captions are not kept, so an extension that connects later does not receive earlier ones.
  if (sockets_.isEmpty()) return;
  broadcast(
      msg::caption(line.isFinal, line.speaker, line.color, line.text, line.translation, line.tag, clock_.nowEpochMs()));
}

void BridgeService::announceNow(bool autoSend) {
  logLine(QStringLiteral("[bridge] announce auto=%1 clients=%2").arg(boolText(autoSend)).arg(sockets_.size()));
  // The request is not queued: an extension that connects afterwards is not asked to post this
  // greeting.
  if (sockets_.isEmpty()) {
    logLine(QStringLiteral("[bridge] announce skipped: no extension connected"));
    return;
  }
  broadcast(msg::announce(greetingText(), autoSend, title_.value_or(QString()), sessionId_.value_or(QString())));
}

}  // namespace parlivo
