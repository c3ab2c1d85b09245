// JSON documents of the configuration (nlohmann's ordered form keeps the members in the order
// they were written) and typed reads that fail with a type error on a member of the wrong type.
// A member that is null counts as absent.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace parlivo {

using Json = nlohmann::ordered_json;

class ConfigTypeError : public std::runtime_error {
 public:
  explicit ConfigTypeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

namespace configjson {

QString toQString(const std::string& s);
std::string toStd(const QString& s);

// `where` names the member in the error ("tingwu.region").
bool present(const Json& object, const char* key);  // present and not null
std::optional<QString> text(const Json& object, const char* key, const QString& where);
std::optional<QStringList> texts(const Json& object, const char* key, const QString& where);
std::optional<qint64> integer(const Json& object, const char* key, const QString& where);
std::optional<bool> boolean(const Json& object, const char* key, const QString& where);
// The member when it is an object; absent gives none; any other type fails.
const Json* object(const Json& object, const char* key, const QString& where);

Json fromStrings(const QStringList& list);

}  // namespace configjson
}  // namespace parlivo
