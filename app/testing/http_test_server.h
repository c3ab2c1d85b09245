// A small HTTP/1.1 server on 127.0.0.1 for tests of outbound calls. It records every request as
// it arrived (method, target, headers in order, body, and the raw bytes) and answers from a
// script: per method and path a status, headers, body, an optional delay, or no answer at all.
// One request per connection (answers carry "Connection: close"); bodies need Content-Length.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <deque>

class QTcpServer;
class QTcpSocket;

namespace parlivo::testing {

struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QByteArray version;
  QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
  QByteArray body;
  QByteArray raw;  // the request's bytes as received

  // The first header of that name (case-insensitive); empty when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;  // Content-Length and Connection are added
  QByteArray body;
  std::chrono::milliseconds delay{0};      // before the headers
  std::chrono::milliseconds bodyDelay{0};  // between the headers and the body
  bool hang = false;                       // never answer (the connection stays open)

  static ScriptedAnswer json(int status, QByteArray body);
  static ScriptedAnswer text(int status, QByteArray body);
};

class HttpTestServer : public QObject {
  Q_OBJECT
 public:
  HttpTestServer();
  ~HttpTestServer() override;

  quint16 port() const;
  QString baseUrl() const;  // "http://127.0.0.1:<port>"

  // Every later request of that method and path gets the answer (path without the query).
  void answer(const QByteArray& method, const QByteArray& path, ScriptedAnswer a);
  // The next request of that method and path gets it, before the lasting answer.
  void answerOnce(const QByteArray& method, const QByteArray& path, ScriptedAnswer a);
  // Requests with no script get this (default: 404 with an empty body).
  void answerOthers(ScriptedAnswer a) { fallback_ = std::move(a); }

  const QList<RecordedRequest>& requests() const { return requests_; }
  // Runs the event loop until `n` requests have arrived; false on time-out.
  bool waitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 signals:
  void requestReceived();

 private:
  void onConnection();
  void onData(QTcpSocket* socket);
  void respond(QTcpSocket* socket, const RecordedRequest& request);
  ScriptedAnswer pick(const RecordedRequest& request);

  QTcpServer* server_;
  QHash<QByteArray, ScriptedAnswer> lasting_;
  QHash<QByteArray, std::deque<ScriptedAnswer>> once_;
  ScriptedAnswer fallback_{404};
  QList<RecordedRequest> requests_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

// Sends the interface's HTTP requests for `host` to `address` instead, the Host header keeping the
// name, so that a loopback server stands in for a named service (parlivo_test_host_addresses in
// net/http_client.h); clearHostMappings() ends every mapping.
void mapHostForTests(const QString& host, const QString& address);
void clearHostMappings();

}  // namespace parlivo::testing
