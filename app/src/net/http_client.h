// The interface's one outbound HTTP client, on QNetworkAccessManager. Each call carries its own
// connection time-out (until the request has gone out, TLS included) and response time-out
// (until the answer's headers are in; the body may then pause no longer than that between
// reads). Proxies come from the environment (http_proxy, https_proxy, no_proxy); loopback
// addresses never go through one. TLS certificates are verified. Destroying the client aborts
// whatever it still has open.
//
// Folder net/ (ground floor), on Qt alone.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace parlivo {

struct HttpTimeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds response;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  QByteArray body;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any answer with a status comes back as a response; failures to get one throw NetworkError.
  QCoro::Task<HttpResponse> get(QUrl url, HttpTimeouts timeouts, HttpHeaders headers = {});
  QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, HttpHeaders headers, HttpTimeouts timeouts);

  // Tests only: requests to `host` go to `address` instead, with the original Host header, so
  // a loopback server can stand in for a named service. Never set outside tests.
  static void mapHostForTests(const QString& host, const QString& address);
  static void clearHostMappings();

 private:
  QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers,
                                 HttpTimeouts timeouts);
  std::unique_ptr<QNetworkAccessManager> manager_;
};

// The base address without its trailing "/" characters, followed by `path`.
QString joinUrl(QString base, const QString& path);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

// The bytes as UTF-8; throws FormatError when they are not valid UTF-8.
QString decodeUtf8Strict(const QByteArray& bytes);

}  // namespace parlivo
