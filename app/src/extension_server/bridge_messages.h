// The messages between the extension server and the browser extension: compact JSON objects in
// text frames. Outgoing members keep the order the extension reads them in; incoming fields are
// read as text whatever JSON value they hold.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace parlivo::bridge_messages {

// One incoming message: its "type" and every member as text (a string as it is, a number or a
// bool in its JSON form, an object or a list as compact JSON, null as the empty text), and which
// members are JSON true.
struct Incoming {
  QString type;
  QHash<QString, QString> texts;
  QHash<QString, bool> trueMembers;

  QString text(const QString& name) const { return texts.value(name); }
  bool isTrue(const QString& name) const { return trueMembers.value(name, false); }
};

// Frames longer than this are ignored unread.
constexpr qsizetype kMaxIncomingChars = 1 << 20;

// None for a frame that is too long, malformed JSON or not a JSON object.
std::optional<Incoming> decode(const QString& frame);

QString status(bool transcribing, const QString& title, const QString& sessionId);
QString announce(const QString& text, bool autoSend, const QString& title, const QString& sessionId);
QString caption(bool isFinal, const QString& speaker, const QString& color, const QString& text,
                const QString& translation, const QString& tag, qint64 epochMs);
QString commandResult(const QString& name, bool ok, const QString& message);
QString aiAnswer(const QString& markdown);
QString ping();

}  // namespace parlivo::bridge_messages
