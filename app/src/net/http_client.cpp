#include "net/http_client.h"

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>

#include "net/net_errors.h"

namespace parlivo {
namespace {

constexpr qint64 kReadChunkBytes = 16 * 1024;

// The environment's proxy settings, never for loopback peers.
class EnvironmentProxyFactory final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (isLoopbackHost(query.peerHostName())) return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return systemProxyForQuery(query);
  }
};

// An HTTP status that Qt reports as an error is still an answer.
bool isStatusError(QNetworkReply::NetworkError e) {
  const int code = int(e);
  return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// Qt's error texts may quote the address, which can carry a token: keep scheme and host only.
QString withoutAddress(QString message, const QUrl& url) {
  const QString shortForm = url.scheme() + QStringLiteral("://") + url.host();
  for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
    if (!form.isEmpty()) message.replace(form, shortForm);
  return message;
}

}  // namespace

HttpClient::HttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setProxyFactory(new EnvironmentProxyFactory);  // the manager owns it
  manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpLimits limits, HttpHeaders headers) {
  co_return co_await send(QByteArrayLiteral("GET"), std::move(url), QByteArray(), std::move(headers), limits);
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, HttpHeaders headers, HttpLimits limits) {
  co_return co_await send(QByteArrayLiteral("POST"), std::move(url), std::move(body), std::move(headers), limits);
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers,
                                           HttpLimits limits) {
  if (!url.isValid() || url.host().isEmpty()) throw NetworkError(QStringLiteral("invalid address"));
  const QUrl shownUrl = url;
  QNetworkRequest request;
  if (const QHash<QString, QString>* mappings = parlivo_test_host_addresses ? parlivo_test_host_addresses() : nullptr) {
    if (const auto mapped = mappings->constFind(url.host().toLower()); mapped != mappings->constEnd()) {
      QByteArray hostHeader = QUrl::toAce(url.host());
      if (url.port() != -1) hostHeader += ':' + QByteArray::number(url.port());
      request.setRawHeader("Host", hostHeader);
      url.setHost(*mapped);
    }
  }
  request.setUrl(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);

  QNetworkReply* raw = method == "POST" ? manager_->post(request, body) : manager_->get(request);
  QPointer<QNetworkReply> reply(raw);
  // What the reply holds before it is read here: the network stops reading beyond it. Said
  // again once the reply has started its exchange on the network thread (a request with a body
  // starts from the event loop, and a size set before that never reaches the network thread),
  // and before any answer can have come back, so the limit holds from the first byte.
  raw->setReadBufferSize(kReadChunkBytes);
  QMetaObject::invokeMethod(
      raw, [raw] { raw->setReadBufferSize(kReadChunkBytes); }, Qt::QueuedConnection);

  enum class Stage { Connecting, Waiting, Reading };
  Stage stage = Stage::Connecting;
  QString failure;  // set once; the reply is then aborted
  bool timedOut = false;
  QByteArray received;
  // Aborting finishes the reply at once, which resumes this coroutine: never from inside a
  // signal of an object that lives in the coroutine.
  auto fail = [&](QString message, bool byTime) {
    if (!failure.isEmpty()) return;
    failure = std::move(message);
    timedOut = byTime;
    QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
  };
  auto tooLong = [&] { fail(QStringLiteral("the answer is longer than %1 bytes").arg(limits.maxBodyBytes), false); };
  // Takes what the reply holds into the body, up to one byte past the limit. The body's room is
  // taken once (pages are only used as they are written), so that it never grows by a copy,
  // which would hold the old and the new block at once.
  auto drain = [&] {
    if (failure.isEmpty() && raw->bytesAvailable() > 0 && received.capacity() == 0) {
      const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
      received.reserve(declared.isValid() ? std::min(declared.toLongLong(), limits.maxBodyBytes) + 1
                                          : limits.maxBodyBytes + 1);
    }
    while (failure.isEmpty() && raw->bytesAvailable() > 0) {
      received += raw->read(std::min(raw->bytesAvailable(), limits.maxBodyBytes + 1 - received.size()));
      if (received.size() > limits.maxBodyBytes) tooLong();
    }
  };

  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, raw, [&] {
    switch (stage) {
      case Stage::Connecting:
        fail(QStringLiteral("connection timed out after %1 ms").arg(limits.connect.count()), true);
        break;
      case Stage::Waiting:
        fail(QStringLiteral("no answer within %1 ms").arg(limits.response.count()), true);
        break;
      case Stage::Reading:
        fail(QStringLiteral("the answer stalled for %1 ms").arg(limits.response.count()), true);
        break;
    }
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, raw, [&] {
    fail(QStringLiteral("no whole answer within %1 ms").arg(limits.total.count()), true);
  });
  QObject::connect(raw, &QNetworkReply::requestSent, &timer, [&] {
    if (stage != Stage::Connecting) return;
    stage = Stage::Waiting;
    timer.start(limits.response);
  });
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &timer, [&] {
    const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > limits.maxBodyBytes) tooLong();
    if (stage == Stage::Reading) return;
    stage = Stage::Reading;
    timer.start(limits.response);
  });
  QObject::connect(raw, &QNetworkReply::readyRead, &timer, [&] {
    if (stage == Stage::Reading && failure.isEmpty()) timer.start(limits.response);
    drain();
  });
  timer.start(limits.connect);
  deadline.start(limits.total);

  co_await raw;
  timer.stop();
  deadline.stop();
  // The reply may still be inside its own finished signal; the caller may drop the client (and
  // the reply with it) as soon as this returns, so continue from the event loop.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!reply) throw NetworkError(QStringLiteral("request cancelled"));
  struct Later {
    QPointer<QNetworkReply> r;
    ~Later() {
      if (r) r->deleteLater();
    }
  } later{reply};

  drain();
  if (!failure.isEmpty()) throw NetworkError(failure, timedOut);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const auto error = reply->error();
  if (!status.isValid() || (error != QNetworkReply::NoError && !isStatusError(error)))
    throw NetworkError(withoutAddress(reply->errorString(), shownUrl));
  HttpResponse response;
  response.status = status.toInt();
  response.headers = reply->rawHeaderPairs();
  received.squeeze();
  response.body = std::move(received);
  co_return response;
}

QString joinUrl(QString base, const QString& path) {
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + path;
}

bool isLoopbackHost(const QString& host) {
  QString h = host;
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(h);
  return !address.isNull() && address.isLoopback();
}

QString decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw FormatError(QStringLiteral("the answer is not valid UTF-8"));
  return text;
}

}  // namespace parlivo
