// The interface's one outbound HTTP client, on QNetworkAccessManager. Each call carries its own
// limits: a connection time-out (until the request has gone out, TLS included), a response
// time-out (until the answer's headers are in; the body may then pause no longer than that
// between reads), a deadline for the whole exchange, and the largest body it keeps. An answer
// that declares a longer body, or brings one, fails the call as soon as that is known; the
// reply's own buffer is held to a small size meanwhile, so a server that sends without end
// costs no more memory than the limit. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy); loopback addresses never go through one. TLS certificates are
// verified. Destroying the client aborts whatever it still has open.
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

// Host names (lower case) whose requests go to another address, the Host header keeping the name,
// so that a loopback server stands in for a named service. The library defines no way to set it:
// only a test program defines this function (app/testing/http_test_server.cpp), the way a program
// defines __asan_default_options for the sanitizer; elsewhere the weak reference is null.
extern "C" QHash<QString, QString>* parlivo_test_host_addresses() __attribute__((weak));

namespace parlivo {

// All four are the caller's (none has a default).
struct HttpLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds response;
  std::chrono::milliseconds total;  // from the call to the body's last byte
  qint64 maxBodyBytes;
};

inline constexpr qint64 kMiB = 1024 * 1024;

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

  // Any answer with a status comes back as a response; failures to get one, or to get all of it
  // within the limits, throw NetworkError.
  QCoro::Task<HttpResponse> get(QUrl url, HttpLimits limits, HttpHeaders headers = {});
  QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, HttpHeaders headers, HttpLimits limits);

 private:
  QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers,
                                 HttpLimits limits);
  std::unique_ptr<QNetworkAccessManager> manager_;
};

// The base address without its trailing "/" characters, followed by `path`.
QString joinUrl(QString base, const QString& path);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

// The bytes as UTF-8; throws FormatError when they are not valid UTF-8.
QString decodeUtf8Strict(const QByteArray& bytes);

}  // namespace parlivo
