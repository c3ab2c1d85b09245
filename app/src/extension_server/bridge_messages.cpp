/*
 * Turns text frames into Incoming records and builds the outgoing messages as JSON text. decode()
 * tests length and nesting before it parses, then flattens each member to text, so callers need no
 * JSON types. The builders fill an ordered_json and finish in dump(); nothing is kept between
 * calls.
 */
#include "extension_server/bridge_messages.h"

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"

namespace parlivo::bridge_messages {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

// Writes one line without indentation. Invalid UTF-8 becomes the replacement character; the
// library's default would throw.
QString dump(const ordered_json& j) {
  return QString::fromStdString(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// For example 12 gives "12", true gives "true" and a nested object its compact JSON.
QString textOf(const json& v) {
  if (v.is_null()) return QString();
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

std::optional<Incoming> decode(const QString& frame) {
  if (frame.size() > kMaxIncomingChars) return std::nullopt;
  // Tested on the raw text before a tree is built, because dumping nested values recurses.
  if (!jsonNestingWithin(QStringView(frame))) return std::nullopt;
  // With exceptions off, malformed input gives a discarded value, which is_object() below turns
  // down as well.
  const json parsed = json::parse(frame.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  Incoming in;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const QString name = QString::fromStdString(it.key());
    in.texts.insert(name, textOf(it.value()));
    // The string "true" yields the same text as JSON true but is not entered here, so isTrue()
    // stays false for it.
    if (it.value().is_boolean() && it.value().get<bool>()) in.trueMembers.insert(name, true);
  }
  in.type = in.texts.value(QStringLiteral("type"));
  return in;
}

QString status(bool transcribing, const QString& title, const QString& sessionId) {
  ordered_json j;
  j["type"] = "status";
  j["transcribing"] = transcribing;
  j["title"] = utf8(title);
  j["sessionId"] = utf8(sessionId);
  return dump(j);
}

QString announce(const QString& text, bool autoSend, const QString& title, const QString& sessionId) {
  ordered_json j;
  j["type"] = "announce";
  j["text"] = utf8(text);
  j["autoSend"] = autoSend;
  j["title"] = utf8(title);
  j["sessionId"] = utf8(sessionId);
  return dump(j);
}

QString caption(bool isFinal, const QString& speaker, const QString& color, const QString& text,
                const QString& translation, const QString& tag, qint64 epochMs) {
  ordered_json j;
  j["type"] = "caption";
  j["final"] = isFinal;
  j["speaker"] = utf8(speaker);
  j["color"] = utf8(color);
  j["text"] = utf8(text);
  j["translation"] = utf8(translation);
  j["tag"] = utf8(tag);
  j["t"] = epochMs;
  return dump(j);
}

QString commandResult(const QString& name, bool ok, const QString& message) {
  ordered_json j;
  j["type"] = "commandResult";
  j["name"] = utf8(name);
  j["ok"] = ok;
  j["message"] = utf8(message);
  return dump(j);
}

QString aiAnswer(const QString& markdown) {
  ordered_json j;
  j["type"] = "aiAnswer";
  j["markdown"] = utf8(markdown);
  return dump(j);
}

QString ping() { return QStringLiteral("{\"type\":\"ping\"}"); }

}  // namespace parlivo::bridge_messages
