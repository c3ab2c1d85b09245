// The browser-extension server: a WebSocket server on 127.0.0.1 (first free port of 17321–17360)
// that a companion extension pairs with by a 6-character token. It pushes the recording status,
// captions and the greeting request to the extension and hands the extension's commands, page
// questions and page context to the handlers the live panel installs. One per process
// (`instance()`); everything runs on the GUI thread.
//
// A plain HTTP request gets 404. An upgrade is accepted only with an extension's Origin (or none)
// and the token; any other is completed and closed at once with 1008 "pairing".
//
// Against a local guesser: after 10 refused upgrades within a minute every upgrade, with the
// right token or a wrong one, waits in one line whose tokens are checked at one a second for the
// whole server, front first; at most 32 wait. A newcomer that finds the line full takes over its
// last place (whose holder came after the last check); the upgrade it displaces is set aside
// unread and closed with the next check, so that a guesser cannot come straight back, and every
// place before it is kept until its turn. Guesses that come back as soon as they are answered thus cannot keep out an
// extension that comes later. At most 64 are set aside; past that a newcomer is dropped unread
// and no connection is taken until the next check. An upgrade whose peer leaves is dropped at
// once. Connected extensions are not touched. Refusal log lines are limited to 10 a minute plus
// one summary line. A request head must complete within 10 s; at most 32 connections wait for
// theirs (the oldest is dropped). Frames and messages over 1 MiB (64 KiB before acceptance)
// close their socket with 1009.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "async/clock.h"
#include "common/alive_guard.h"
#include "extension_server/extension_bridge.h"

class QJSEngine;
class QQmlEngine;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace parlivo {

class Preferences;

namespace bridge_messages {
struct Incoming;
}

class BridgeService : public QObject, public ExtensionBridge {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(bool listening READ listening NOTIFY changed)
  Q_PROPERTY(int port READ portOrZero NOTIFY changed)
  Q_PROPERTY(QString pairing READ pairing NOTIFY changed)
  Q_PROPERTY(int clients READ clients NOTIFY changed)
  Q_PROPERTY(bool autoAnnounce READ autoAnnounce NOTIFY changed)

 public:
  static constexpr quint16 kFirstPort = 17321;
  static constexpr quint16 kLastPort = 17360;
  static constexpr int kTokenLength = 6;
  static inline const QString kTokenAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
  static inline const QString kTokenKey = QStringLiteral("bridge-token");
  static inline const QString kAutoAnnounceKey = QStringLiteral("bridge-auto-announce");
  // Largest incoming frame and message, in bytes; before an upgrade is accepted (nothing it sends
  // then is read), the smaller limit.
  static constexpr quint64 kMaxIncomingBytes = 1 << 20;
  static constexpr quint64 kMaxUncheckedBytes = 64 << 10;

  // Runs a remote command: none on success, a reason on failure.
  using CommandHandler = std::function<QCoro::Task<std::optional<QString>>(QString name)>;
  // Answers a question about the page as Markdown (none: no answer).
  using PageQuestionHandler =
      std::function<QCoro::Task<std::optional<QString>>(QString question, QString selection, QVariantMap page)>;
  using PageContextHandler = std::function<void(const QVariantMap& page)>;

  struct Timings {
    Millis heartbeat{25'000};
    Millis refusalWindow{60'000};  // also the period of the refusal log summary
    int refusalsBeforeSlowdown = 10;
    Millis checkInterval{1'000};  // the slow pace: one token checked per interval
    int maxWaiting = 32;          // the line of upgrades waiting for their check
    int maxSetAside = 64;         // upgrades held unread until the next check
    Millis requestHeadTimeout{10'000};
    int maxPendingHeads = 32;  // connections still sending their request head
  };

  explicit BridgeService(Clock& clock = systemClock(), QObject* parent = nullptr);
  ~BridgeService() override;

  // The process's server.
  static BridgeService& instance();
  // The QML singleton: the process's server.
  static BridgeService* create(QQmlEngine*, QJSEngine*);

  // Starts the server once (reads "bridge-auto-announce", reads or makes "bridge-token", binds the
  // first free port); later calls while it listens do nothing.
  void start(Preferences& prefs);

  void setCommandHandler(CommandHandler handler) { commandHandler_ = std::move(handler); }
  void setPageQuestionHandler(PageQuestionHandler handler) { questionHandler_ = std::move(handler); }
  void setPageContextHandler(PageContextHandler handler) { contextHandler_ = std::move(handler); }
  void clearHandlers();

  // The panel's state; a status message goes out when any value changed.
  void updateStatus(bool transcribing, std::optional<QString> title, std::optional<QString> sessionId) override;
  void caption(const BridgeCaption& line) override;
  // Asks the extension to post the greeting; `autoSend` lets it send without the user.
  void announceNow(bool autoSend) override;

  bool listening() const { return port_.has_value(); }
  std::optional<quint16> port() const { return port_; }
  int portOrZero() const { return port_.value_or(0); }
  // "ws://127.0.0.1:<port>#<token>", empty while not listening.
  QString pairing() const;
  int clients() const override { return int(sockets_.size()); }
  bool autoAnnounce() const override { return autoAnnounce_; }
  const QString& token() const { return token_; }
  const std::optional<QVariantMap>& pageContext() const { return page_; }
  bool transcribing() const { return transcribing_; }

  static QString makeToken();
  static QString greetingText();

  // Tests: another port range (before start), shorter waits.
  void setPortRange(quint16 first, quint16 last) {
    firstPort_ = first;
    lastPort_ = last;
  }
  Timings& timings() { return timings_; }
  // Tests: tokens looked at so far, upgrades waiting for their check, upgrades set aside until
  // the next check, connections whose request head is not complete yet.
  int tokenChecks() const { return tokenChecks_; }
  int waitingUpgrades() const { return int(waiting_.size()); }
  int setAsideUpgrades() const { return int(setAside_.size()); }
  int pendingRequests() const { return int(heads_.size()); }

 signals:
  // Listening, a socket came or went, "hello", "announceResult" or "context" arrived.
  void changed();
  void helloReceived(const QVariantMap& info);
  void announceResultReceived(bool ok, const QString& reason, const QVariantMap& info);
  void pageContextReceived(const QVariantMap& page);

 private:
  void onTcpConnection();
  void onRequestBytes(QTcpSocket* socket);
  void forgetHead(QTcpSocket* socket);
  void dropHead(QTcpSocket* socket);
  void onUpgraded();
  bool slowPace();
  void wait(QWebSocket* socket);
  void forgetUnchecked(QWebSocket* socket);
  void closeSetAside();
  QCoro::Task<> drainWaiting();
  void check(QWebSocket* socket);
  void accept(QWebSocket* socket);
  void refuse(QWebSocket* socket, const QString& origin);
  void turnAway(QWebSocket* socket);
  void logRefusal(const QString& origin, bool checked);
  void flushRefusalSummary();
  // Removes an accepted socket: logs its disconnection, or `errorLine` when it failed.
  void dropSocket(QWebSocket* socket, const QString& errorLine);
  void onMessage(QWebSocket* socket, const QString& frame);
  void handle(const bridge_messages::Incoming& message);
  QCoro::Task<> runCommand(QString name);
  QCoro::Task<> answerQuestion(QString question, QString selection);
  void broadcast(const QString& message);
  void startHeartbeat();

  Clock& clock_;
  Timings timings_;
  quint16 firstPort_ = kFirstPort;
  quint16 lastPort_ = kLastPort;

  QTcpServer* server_ = nullptr;
  QWebSocketServer* upgrader_ = nullptr;
  QList<QWebSocket*> sockets_;
  std::unique_ptr<ClockTimer> heartbeat_;
  QString token_;
  std::optional<quint16> port_;
  bool transcribing_ = false;
  std::optional<QString> title_;
  std::optional<QString> sessionId_;
  bool autoAnnounce_ = true;
  std::optional<QVariantMap> page_;

  CommandHandler commandHandler_;
  PageQuestionHandler questionHandler_;
  PageContextHandler contextHandler_;

  struct PendingHead {
    QTcpSocket* socket;
    std::unique_ptr<ClockTimer> deadline;
  };
  std::list<PendingHead> heads_;  // oldest first

  std::deque<qint64> refusedAt_;  // monotonic times of the refusals within the window
  std::deque<QPointer<QWebSocket>> waiting_;    // front first
  std::vector<QPointer<QWebSocket>> setAside_;  // closed unread with the next check
  bool acceptPaused_ = false;
  bool draining_ = false;
  int tokenChecks_ = 0;

  qint64 logWindowStart_ = -1;  // refusal lines logged since then
  int linesInWindow_ = 0;
  int unloggedRefusals_ = 0;
  int unloggedUnchecked_ = 0;
  std::unique_ptr<ClockTimer> summaryTimer_;
  bool summaryDue_ = false;
  AliveGuard alive_;
};

}  // namespace parlivo
