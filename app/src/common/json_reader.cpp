// The tree builder behind parseJson (declared in json_nesting.h).
#include "common/json_nesting.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parlivo {
namespace {

using Json = nlohmann::ordered_json;

// nlohmann's SAX events into a tree. The containers still open are the last ones added to
// their parents, which gain nothing until they close, so pointers to them stay valid.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit TreeBuilder(std::size_t maxMembers) : maxMembers_(maxMembers) {}

  // The parser stops when an event returns false. add never returns null, so these events let it
  // go on.
  bool null() { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return add(Json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)) != nullptr; }
  bool string(string_t& v) { return add(Json(std::move(v))) != nullptr; }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) {
    // add runs before the push, while the parent is still the innermost open container, so the new
    // object lands in the parent and then becomes the innermost itself.
    open_.push_back(Open{add(Json::object()), {}, {}, 0});
    return true;
  }
  bool key(string_t& k) {
    Open& o = open_.back();
    // Repeated keys count too: with a limit of 2, {"a":1,"a":2,"a":3} throws at the third key.
    if (++o.keysRead > maxMembers_) throw JsonWidthError(maxMembers_);
    o.key = std::move(k);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(Open{add(Json::array()), {}, {}, 0});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // parseJson ignores the result of sax_parse, so this throw is what reports malformed text to
    // its caller.
    throw e;
  }

  Json take() { return std::move(root_); }

 private:
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> places;  // an object's keys and their places
    std::string key;                                      // the key of the member being read
    std::size_t keysRead;
  };

  // Puts a value, or a new empty container, in its place and returns its address there: the root,
  // the end of the innermost array, or the pending key of the innermost object.
  Json* add(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& o = open_.back();
    if (o.value->is_array()) {
      auto& items = o.value->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    auto& members = o.value->get_ref<Json::object_t&>();
    auto& list = static_cast<Json::object_t::Container&>(members);  // appended without the map's search
    // The key is copied here because the list still needs it below. Places are indexes, which stay
    // right when the list reallocates. In {"a":1,"b":2,"a":3} the second "a" finds place 0 and
    // overwrites 1 with 3, giving {"a":3,"b":2}.
    const auto [place, fresh] = o.places.try_emplace(o.key, list.size());
    if (!fresh) {
      list[place->second].second = std::move(v);
      return &list[place->second].second;
    }
    list.emplace_back(std::move(o.key), std::move(v));
    return &list.back().second;
  }

  std::size_t maxMembers_;
  Json root_;
  std::vector<Open> open_;
};

}  // namespace

nlohmann::ordered_json parseJson(std::string_view text, std::size_t maxMembers) {
  requireJsonNesting(text);
  TreeBuilder builder(maxMembers);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take();
}

nlohmann::ordered_json parseJson(const QString& text, std::size_t maxMembers) {
  // Scanned before the conversion, so a text nested too deep is refused without a UTF-8 copy of
  // it.
  requireJsonNesting(QStringView(text));
  const QByteArray bytes = text.toUtf8();
  return parseJson(std::string_view(bytes.constData(), size_t(bytes.size())), maxMembers);
}

}  // namespace parlivo
