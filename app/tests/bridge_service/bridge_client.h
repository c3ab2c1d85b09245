// A stand-in for the browser extension: a real WebSocket client on 127.0.0.1 that records every
// frame it gets and how the server closed it.
#pragma once

#include <QUrl>
#include <QWebSocket>
#include <memory>
#include <optional>

#include "test_support.h"

namespace parlivo::testing {

class BridgeClient {
 public:
  // `origin` none: no Origin header at all.
  explicit BridgeClient(std::optional<QString> origin = std::nullopt)
      : socket_(std::make_unique<QWebSocket>(origin.value_or(QString()))) {
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& m) { received.append(m); });
    QObject::connect(socket_.get(), &QWebSocket::connected, [this] { connected = true; });
    QObject::connect(socket_.get(), &QWebSocket::disconnected, [this] {
      closed = true;
      closeCode = socket_->closeCode();
      closeReason = socket_->closeReason();
    });
  }

  // Opens ws://127.0.0.1:<port>/ with the token (none: no query), and waits until the socket is
  // open or closed.
  void open(quint16 port, std::optional<QString> token) {
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    if (token) url.setQuery(QStringLiteral("token=") + *token);
    socket_->open(url);
    waitUntil([this] { return connected || closed; });
  }
  // Waits for the `n`th frame; false when it does not come.
  bool waitFrames(qsizetype n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil([&] { return received.size() >= n; }, timeout);
  }
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil([&] { return closed; }, timeout);
  }
  void send(const QString& text) { socket_->sendTextMessage(text); }
  void sendBinary(const QByteArray& bytes) { socket_->sendBinaryMessage(bytes); }
  void close() { socket_->close(); }
  QWebSocket& socket() { return *socket_; }

  QStringList received;
  bool connected = false;
  bool closed = false;
  int closeCode = 0;
  QString closeReason;

 private:
  std::unique_ptr<QWebSocket> socket_;
};

}  // namespace parlivo::testing
