/*
 * Keeps the webhook address in the preferences and posts a text to it as JSON. The host decides
 * both the shape of the body and how the answer is judged: a Feishu or Lark bot must also report
 * success inside its answer, while for other hosts a 2xx status is enough. Failures leave
 * pushWebhook as exceptions, so a normal return means the push was accepted.
 */
#include "webhook/webhook_push.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "net/net_errors.h"
#include "parlivo/platform.h"
#include "prefs/preferences_error.h"

namespace parlivo {
namespace {
using Json = nlohmann::ordered_json;

// A Feishu or Lark answer refuses the message when its top-level "code" is there and not 0. An
// answer that is not JSON is judged by its status alone.
bool feishuAccepted(const QString& body) {
  Json answer;
  try {
    answer = parseJson(body);
  } catch (const std::exception&) {
    return true;
  }
  if (!answer.is_object()) return true;
  auto code = answer.find("code");
  if (code == answer.end()) return true;
  // The code must be a number equal to 0; a text "0" or a null counts as a refusal.
  return code->is_number() && code->get<double>() == 0;
}
}  // namespace

HttpLimits webhookLimits{std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60), kMiB};

// An address never stored reads as empty, which pushWebhook reports as not set.
QString loadWebhook(const Preferences& prefs) { return prefs.stringValue(kWebhookKey).value_or(QString()); }

void saveWebhook(Preferences& prefs, const QString& address) {
  if (!prefs.setValue(kWebhookKey, address.trimmed())) throw PreferencesWriteError(kWebhookKey);
}

bool isFeishuOrLark(const QString& host) {
  const QString h = host.toLower();
  return h.contains(QLatin1String("feishu")) || h.contains(QLatin1String("larksuite"));
}

QCoro::Task<> pushWebhook(QString address, QString text) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty()) throw FormatError(QStringLiteral("未设置 Webhook 地址（设置 → 推送 Webhook）"));
  const QUrl url(trimmed, QUrl::StrictMode);
  // A text such as "host/path" is a valid relative URL, so validity alone is not enough; the
  // scheme and the host must be there too.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw FormatError(QStringLiteral("Webhook 地址无效"));
  const bool feishu = isFeishuOrLark(url.host());
  Json body = Json::object();
  if (feishu) {
    Json content = Json::object();
    content["text"] = text.toStdString();
    body["msg_type"] = "text";
    body["content"] = std::move(content);
  } else {
    body["text"] = text.toStdString();
  }
  const QByteArray bytes = QByteArray::fromStdString(body.dump());
  HttpHeaders headers{{"Content-Type", "application/json; charset=utf-8"}};
  HttpClient client;
  const HttpResponse response = co_await client.post(url, bytes, headers, webhookLimits);
  // Decoded before the status is checked because the error for a bad status quotes the answer.
  const QString answer = decodeUtf8Strict(response.body);
  if (response.status < 200 || response.status > 299)
    throw HttpError(QStringLiteral("HTTP %1: %2").arg(response.status).arg(answer));
  // A 2xx status does not settle it for these services, since the refusal can stand in the body's
  // "code".
  if (feishu && !feishuAccepted(answer)) throw HttpError(QStringLiteral("Webhook 返回：") + answer);
}

}  // namespace parlivo
