/*
 * Reads typed members out of configuration documents and converts between Qt and standard strings.
 * The typed reads look a member up through member() and report a wrong type through wrongType(),
 * which throws. Absence is therefore an empty result, for which the caller picks a default, and a
 * wrong type is an exception.
 */
#include "config/config_json.h"

namespace parlivo::configjson {
namespace {
[[noreturn]] void wrongType(const QString& where, const char* expected) {
  throw ConfigTypeError(QStringLiteral("type error: \"%1\" must be %2").arg(where, QLatin1String(expected)));
}
const Json* member(const Json& object, const char* key) {
  // A parent that is not an object reads as one without members instead of failing; a caller that
  // needs an object must test for it, as AsrToken::fromJson() does.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // The pointer leads into the caller's document, so it must not outlive it or a change to it.
  return &*it;
}
}  // namespace

QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string toStd(const QString& s) { return s.toStdString(); }

bool present(const Json& object, const char* key) { return member(object, key) != nullptr; }

std::optional<QString> text(const Json& object, const char* key, const QString& where) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(where, "a text");
  return toQString(v->get_ref<const std::string&>());
}

// One wrong item fails the whole list. An empty array gives an empty list, which differs from the
// absent result.
std::optional<QStringList> texts(const Json& object, const char* key, const QString& where) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) wrongType(where, "a list of texts");
  QStringList out;
  for (const Json& item : *v) {
    if (!item.is_string()) wrongType(where, "a list of texts");
    out.append(toQString(item.get_ref<const std::string&>()));
  }
  return out;
}

std::optional<qint64> integer(const Json& object, const char* key, const QString& where) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  // Unsigned values come first because is_number_integer() is true for them too, and reading a
  // large one as qint64 would wrap. 9223372036854775808, one above the maximum, is refused here;
  // 2.0 is refused below, being a float.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<qint64>::max())) wrongType(where, "an integer");
    return qint64(u);
  }
  if (!v->is_number_integer()) wrongType(where, "an integer");
  return v->get<qint64>();
}

std::optional<bool> boolean(const Json& object, const char* key, const QString& where) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(where, "true or false");
  return v->get<bool>();
}

const Json* object(const Json& obj, const char* key, const QString& where) {
  const Json* v = member(obj, key);
  if (!v) return nullptr;
  if (!v->is_object()) wrongType(where, "an object");
  return v;
}

Json fromStrings(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(toStd(s));
  return out;
}

}  // namespace parlivo::configjson
