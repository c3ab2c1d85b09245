/*
 * Bytes from a connection gather in a buffer of its own until a whole request is there; it is then
 * parsed, recorded, announced by the signal and answered. The answer is looked up by method and
 * path, first among the one-time ones, then the lasting ones, then the fallback, and written as
 * head and body with optional timers before each. This runs on the event loop of the server's
 * thread, so a test that waits must keep that loop turning, as waitForRequests does. The host
 * table is separate and shared by the whole process.
 */
#include "http_test_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "net/http_client.h"

// The library's HTTP client asks for this through a weak reference; test programs alone define it.
extern "C" QHash<QString, QString>* parlivo_test_host_addresses() {
  // One table for the whole process, so a mapping outlasts the test that made it until it is
  // cleared.
  static QHash<QString, QString> addresses;
  return &addresses;
}

namespace parlivo::testing {

void mapHostForTests(const QString& host, const QString& address) {
  // Keys are stored in lower case, so a lookup has to use the lower-case host.
  parlivo_test_host_addresses()->insert(host.toLower(), address);
}

void clearHostMappings() { parlivo_test_host_addresses()->clear(); }

namespace {

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

QByteArray routeKey(const QByteArray& method, const QByteArray& path) { return method + ' ' + path; }

}  // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [n, v] : headers)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() returns alike.
bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

ScriptedAnswer ScriptedAnswer::json(int status, QByteArray body) {
  ScriptedAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ScriptedAnswer::text(int status, QByteArray body) {
  ScriptedAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  a.body = std::move(body);
  return a;
}

HttpTestServer::HttpTestServer() : server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
  // Port 0 lets the system pick a free port, so several servers can run side by side; port() reads
  // the chosen one back.
  server_->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer() {
  for (auto it = buffers_.keyBegin(); it != buffers_.keyEnd(); ++it) (*it)->abort();
}

quint16 HttpTestServer::port() const { return server_->serverPort(); }

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void HttpTestServer::answer(const QByteArray& method, const QByteArray& path, ScriptedAnswer a) {
  lasting_.insert(routeKey(method, path), std::move(a));
}

void HttpTestServer::answerOnce(const QByteArray& method, const QByteArray& path, ScriptedAnswer a) {
  once_[routeKey(method, path)].push_back(std::move(a));
}

// The count runs from the server's creation: after two requests, waiting for one more means n = 3.
bool HttpTestServer::waitForRequests(int n, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (requests_.size() < n) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

void HttpTestServer::onConnection() {
  // One signal may stand for several waiting connections, hence the loop.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    buffers_.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      buffers_.remove(socket);
      socket->deleteLater();
    });
  }
}

void HttpTestServer::onData(QTcpSocket* socket) {
  auto it = buffers_.find(socket);
  if (it == buffers_.end()) return;
  QByteArray& buffer = it.value();
  buffer += socket->readAll();
  // A request may arrive in pieces; until the blank line is there the bytes stay buffered, and the
  // next readyRead searches again.
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;

  RecordedRequest request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  request.version = first.value(2);
  qsizetype contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon);
    const QByteArray value = line.mid(colon + 1).trimmed();
    request.headers.append({name, value});
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
  }
  // With the blank line at offset 60 and a Content-Length of 5, the request ends at 60 + 4 + 5 =
  // 69; a missing or non-numeric length counts as 0.
  const qsizetype total = headerEnd + 4 + contentLength;
  if (buffer.size() < total) return;
  request.body = buffer.mid(headerEnd + 4, contentLength);
  request.raw = buffer.left(total);
  // The buffer is finished with before the signal and the answer, as either may lead to a
  // disconnect that removes its hash entry.
  buffer.remove(0, total);
  requests_.append(request);
  emit requestReceived();
  respond(socket, request);
}

ScriptedAnswer HttpTestServer::pick(const RecordedRequest& request) {
  // "/v1/a?x=1" is looked up as "/v1/a"; the recorded target keeps its query.
  QByteArray path = request.target;
  const qsizetype q = path.indexOf('?');
  if (q >= 0) path.truncate(q);
  const QByteArray key = routeKey(request.method, path);
  auto once = once_.find(key);
  if (once != once_.end() && !once->empty()) {
    ScriptedAnswer a = std::move(once->front());
    once->pop_front();
    return a;
  }
  auto lasting = lasting_.constFind(key);
  if (lasting != lasting_.constEnd()) return *lasting;
  return fallback_;
}

void HttpTestServer::respond(QTcpSocket* socket, const RecordedRequest& request) {
  // Picked before hang is looked at, so a hanging one-time answer is used up too.
  const ScriptedAnswer a = pick(request);
  if (a.hang) return;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonOf(a.status) + "\r\n";
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
  // The client may disconnect during a delay and the socket be deleted; the guard then turns null
  // and the remaining steps do nothing.
  QPointer<QTcpSocket> guard(socket);
  const QByteArray body = a.body;
  const auto bodyDelay = a.bodyDelay;
  auto sendBody = [guard, body] {
    if (!guard) return;
    guard->write(body);
    guard->flush();
    guard->disconnectFromHost();
  };
  auto sendHead = [guard, head, bodyDelay, sendBody] {
    if (!guard) return;
    guard->write(head);
    // Flushed so that the headers go out ahead of the wait: with delay 50 ms and bodyDelay 100 ms
    // they leave at about 50 ms and the body at about 150 ms.
    guard->flush();
    if (bodyDelay.count() > 0)
      QTimer::singleShot(bodyDelay, guard.data(), sendBody);
    else
      sendBody();
  };
  if (a.delay.count() > 0)
    QTimer::singleShot(a.delay, socket, sendHead);
  else
    sendHead();
}

}  // namespace parlivo::testing
