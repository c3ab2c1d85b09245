// The bridge is the transport of the exported functions: the table type (this file), JSON codecs,
// event sinks and the worker pool; api/ fills a table and adapts domain callbacks to sinks.
//
// The table of bridge functions. Each entry decodes its JSON arguments into the C++ function's
// parameters, calls it and encodes the result, so a function is registered with one line:
//
//   r.add("api::storage::begin_session", {"title"}, &api::storage::begin_session);
//
// A function may return a value, nothing, Result<T> or Status. A last parameter of type
// Sink<T> makes it a streaming function: the caller's event callbacks become that sink.
//
// A function that takes one record may instead name the record's members as its arguments, so
// that the call's positional arguments are decoded straight into the record:
//
//   r.add("api::storage::save_transcript",
//         std::make_tuple(field("sessionId", &TranscriptLine::session_id), ...),
//         &api::storage::save_transcript);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/codec.h"
#include "bridge/sink.h"
#include "common/error.h"

namespace orvelle::bridge {

struct Outcome {
  bool ok;
  std::string text;  // result JSON, or the error report
};

enum class Mode {
  Pool,    // runs on the worker pool (the default)
  Inline,  // cheap and side-effect free: runs on the caller's thread
};

class Registry {
 public:
  template <class R, class... A>
  void add(std::string name, std::vector<std::string> arg_names, R (*fn)(A...), Mode mode = Mode::Pool);
  // The call's arguments are the record's members given by `args`, in their order.
  template <class R, class Rec, class... M>
  void add(std::string name, std::tuple<Field<Rec, M>...> args, R (*fn)(Rec), Mode mode = Mode::Pool);

  struct Entry {
    std::string signature;
    Mode mode;
    bool streaming;
    std::vector<std::string> arg_names;  // the JSON arguments', in order
    std::function<Outcome(const json& args, const std::shared_ptr<EventSink>& sink)> invoke;
  };

  const Entry* find(const std::string& name) const;

  // One line per function, sorted by name: "name(arg:type,…)->type".
  std::string description() const;
  // First 16 hex digits of the SHA-256 of the description.
  std::string hash() const;

 private:
  std::map<std::string, Entry> entries_;
};

// Runs one call of `table` as the C entry point does: decodes, dispatches and replies exactly
// once. `table` must outlive every call (pooled calls run after this returns).
void dispatch(const Registry& table, const char* function, const char* args_json,
              std::function<void(const Outcome&)> reply, std::shared_ptr<EventSink> sink);

namespace detail {

template <class T>
struct result_traits {
  static std::string type_name() { return Codec<T>::type_name(); }
  static Outcome finish(T&& v) { return {true, json_text(v)}; }
};
template <>
struct result_traits<void> {
  static std::string type_name() { return "()"; }
};
template <class T>
struct result_traits<Result<T>> {
  static std::string type_name() { return result_traits<T>::type_name(); }
};

template <class T>
struct unwrap_result {
  using type = T;
};
template <class T>
struct unwrap_result<Result<T>> {
  using type = T;
};

template <class R, class F>
Outcome run_and_encode(F&& f) {
  if constexpr (std::is_void_v<R>) {
    f();
    return {true, "null"};
  } else if constexpr (std::is_same_v<R, Status>) {
    Status s = f();
    if (!s) return {false, s.error().report()};
    return {true, "null"};
  } else if constexpr (!std::is_same_v<typename unwrap_result<R>::type, R>) {
    R r = f();
    if (!r) return {false, r.error().report()};
    return result_traits<typename unwrap_result<R>::type>::finish(std::move(*r));
  } else {
    return result_traits<R>::finish(f());
  }
}

template <class T>
std::string arg_type_name() {
  if constexpr (is_sink<T>::value) {
    return "sink<" + Codec<typename is_sink<T>::event>::type_name() + ">";
  } else {
    return Codec<T>::type_name();
  }
}

template <class R>
std::string result_type_name() {
  if constexpr (std::is_same_v<R, Status>) {
    return "()";
  } else {
    return result_traits<R>::type_name();
  }
}

inline std::string arg_name(const std::vector<std::string>& names, size_t i) {
  return i < names.size() ? names[i] : "arg" + std::to_string(i);
}

// "name takes 2 arguments, got 3", or none when the count is right.
std::optional<std::string> arity_error(const std::string& name, size_t want, size_t got);
// "name: argument 2 (`title`): " + the codec's error.
std::string argument_error(const std::string& name, size_t i, const std::string& arg, const std::string& error);

}  // namespace detail

template <class R, class... A>
void Registry::add(std::string name, std::vector<std::string> arg_names, R (*fn)(A...), Mode mode) {
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  constexpr size_t n = sizeof...(A);
  constexpr bool streaming = [] {
    if constexpr (n == 0) {
      return false;
    } else {
      return is_sink<std::remove_cvref_t<std::tuple_element_t<n - 1, Args>>>::value;
    }
  }();
  constexpr size_t n_json = streaming ? n - 1 : n;

  std::string sig = name + "(";
  {
    size_t i = 0;
    ((sig += (i ? "," : "") + detail::arg_name(arg_names, i) + ":" + detail::arg_type_name<std::remove_cvref_t<A>>(),
      ++i),
     ...);
  }
  sig += ")->" + detail::result_type_name<R>();

  auto invoke = [name, arg_names, fn](const json& args, const std::shared_ptr<EventSink>& sink) -> Outcome {
    if (auto err = detail::arity_error(name, n_json, args.size())) return {false, *err};
    Args values{};
    std::optional<std::string> err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         using T = std::tuple_element_t<I, Args>;
         if (err) return;
         if constexpr (is_sink<T>::value) {
           std::get<I>(values) = T(sink);
         } else if (auto e = Codec<T>::decode(args[I], std::get<I>(values))) {
           err = detail::argument_error(name, I, detail::arg_name(arg_names, I), *e);
         }
       }()),
       ...);
    }(std::index_sequence_for<A...>{});
    if (err) return {false, *err};
    return detail::run_and_encode<R>([&]() -> R { return std::apply(fn, std::move(values)); });
  };

  std::vector<std::string> json_arg_names;
  for (size_t i = 0; i < n_json; ++i) json_arg_names.push_back(detail::arg_name(arg_names, i));
  entries_[name] = Entry{std::move(sig), mode, streaming, std::move(json_arg_names), std::move(invoke)};
}

template <class R, class Rec, class... M>
void Registry::add(std::string name, std::tuple<Field<Rec, M>...> args, R (*fn)(Rec), Mode mode) {
  constexpr size_t n = sizeof...(M);
  std::vector<std::string> arg_names;
  std::string sig = name + "(";
  std::apply(
      [&](const auto&... f) {
        ((sig += (arg_names.empty() ? "" : ",") + std::string(f.name) + ":" +
                 Codec<std::remove_cvref_t<decltype(std::declval<Rec>().*(f.member))>>::type_name(),
          arg_names.emplace_back(f.name)),
         ...);
      },
      args);
  sig += ")->" + detail::result_type_name<R>();

  auto invoke = [name, args, fn](const json& values, const std::shared_ptr<EventSink>&) -> Outcome {
    if (auto err = detail::arity_error(name, n, values.size())) return {false, *err};
    Rec record{};
    std::optional<std::string> err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (err) return;
         const auto& f = std::get<I>(args);
         using T = std::remove_cvref_t<decltype(record.*(f.member))>;
         if (auto e = Codec<T>::decode(values[I], record.*(f.member)))
           err = detail::argument_error(name, I, f.name, *e);
       }()),
       ...);
    }(std::make_index_sequence<n>{});
    if (err) return {false, *err};
    return detail::run_and_encode<R>([&]() -> R { return fn(std::move(record)); });
  };

  entries_[name] = Entry{std::move(sig), mode, /*streaming=*/false, std::move(arg_names), std::move(invoke)};
}

}  // namespace orvelle::bridge
