// Pushing a text to a chat group through the user's incoming-webhook address ("ov-webhook").
// Feishu and Lark group bots get their own message form and their answer is checked. The
// address carries the bot's token: it is never logged.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "net/http_client.h"

namespace parlivo {

class Preferences;

QString loadWebhook(const Preferences& prefs);
// Stores the address trimmed; throws PreferencesWriteError.
void saveWebhook(Preferences& prefs, const QString& address);

// True for a Feishu or Lark address (its host names either service).
bool isFeishuOrLark(const QString& host);

// Completes when the service took the message. Throws FormatError for a missing or invalid
// address, HttpError for a refused push, NetworkError when the service cannot be reached.
QCoro::Task<> pushWebhook(QString address, QString text);

inline const QString kWebhookKey = QStringLiteral("ov-webhook");
// 15 s to connect, 30 s for the answer's headers, 60 s in all; an answer of at most 1 MiB.
extern HttpLimits webhookLimits;

}  // namespace parlivo
