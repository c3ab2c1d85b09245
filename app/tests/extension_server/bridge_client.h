// Stand-ins for the browser extension: a real WebSocket client on 127.0.0.1 that records every
// frame it gets and how the server closed it, and a raw one that writes frames byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <memory>
#include <optional>

#include "test_support.h"

namespace parlivo::testing {

// `count` consecutive ports that are free right now (none bound by this process afterwards).
inline quint16 freePortRun(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) continue;
    const quint16 first = probe.serverPort();
    if (int(first) + count > 65535) continue;
    probe.close();
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      QTcpServer s;
      free = s.listen(QHostAddress::LocalHost, quint16(first + i));
    }
    if (free) return first;
  }
  ADD_FAILURE() << "no run of free ports";
  return 0;
}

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
  // open or closed (unless told not to).
  void open(quint16 port, std::optional<QString> token, bool waitOpen = true) {
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    if (token) url.setQuery(QStringLiteral("token=") + *token);
    socket_->open(url);
    if (waitOpen) waitUntil([this] { return connected || closed; });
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

// A WebSocket client on a plain TCP socket: it writes frame headers and payload separately, so a
// message of any length can be streamed without holding it, and it reads the server's frames.
class RawBridgeClient {
 public:
  RawBridgeClient() {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { pump(); });
  }
  // Upgrades with the token; true once the server answered 101.
  bool open(quint16 port, const QString& token) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    if (!socket_.waitForConnected(3000)) return false;
    socket_.write("GET /?token=" + token.toUtf8() +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const bool answered = waitUntil([&] {
      pump();
      return in_.contains("\r\n\r\n") || closed();
    });
    if (!answered || !in_.startsWith("HTTP/1.1 101")) return false;
    in_.remove(0, in_.indexOf("\r\n\r\n") + 4);
    upgraded_ = true;
    pump();
    return true;
  }
  // A masked frame header (mask key zero, so the payload goes as it is).
  void frameHeader(quint8 opcode, bool fin, quint64 length) {
    QByteArray h;
    h.append(char((fin ? 0x80 : 0) | opcode));
    if (length < 126) {
      h.append(char(0x80 | length));
    } else if (length <= 0xffff) {
      h.append(char(0x80 | 126));
      for (int i = 1; i >= 0; --i) h.append(char((length >> (8 * i)) & 0xff));
    } else {
      h.append(char(0x80 | 127));
      for (int i = 7; i >= 0; --i) h.append(char((length >> (8 * i)) & 0xff));
    }
    h.append(QByteArray(4, '\0'));
    socket_.write(h);
  }
  // Writes payload bytes, waiting while much is unsent; false once the server has closed.
  bool payload(const QByteArray& bytes) {
    if (closed()) return false;
    socket_.write(bytes);
    written += bytes.size();
    // The server runs on this thread's event loop: wait with it running.
    if (socket_.bytesToWrite() > (1 << 20)) waitUntil([&] { return socket_.bytesToWrite() <= (1 << 20) || closed(); });
    pump();
    return !closed();
  }
  // The server's text frames and its close code (0 while none came).
  void pump() {
    if (socket_.isReadable()) in_ += socket_.readAll();
    while (upgraded_ && in_.size() >= 2) {
      const quint8 opcode = quint8(in_[0]) & 0x0f;
      quint64 length = quint8(in_[1]) & 0x7f;
      qsizetype at = 2;
      if (length == 126 || length == 127) {
        const int n = length == 126 ? 2 : 8;
        if (in_.size() < at + n) return;
        length = 0;
        for (int i = 0; i < n; ++i) length = (length << 8) | quint8(in_[at + i]);
        at += n;
      }
      if (quint64(in_.size() - at) < length) return;
      const QByteArray body = in_.mid(at, qsizetype(length));
      in_.remove(0, at + qsizetype(length));
      if (opcode == 0x1) texts.append(QString::fromUtf8(body));
      if (opcode == 0x8 && body.size() >= 2) closeCode = (quint8(body[0]) << 8) | quint8(body[1]);
    }
  }
  bool closed() const { return closeCode != 0 || socket_.state() != QAbstractSocket::ConnectedState; }
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil(
        [&] {
          pump();
          return closed();
        },
        timeout);
  }

  QStringList texts;
  int closeCode = 0;
  qint64 written = 0;

 private:
  QTcpSocket socket_;
  QByteArray in_;
  bool upgraded_ = false;
};

}  // namespace parlivo::testing
