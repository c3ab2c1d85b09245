// A recognition provider as the bridge offers it. Each provider's folder declares one entry
// type, and api/'s provider table (api/stream.cpp) lists it; nothing else names the provider:
//
//   struct AcmeProvider {
//     static constexpr std::string_view start_function = "api::stream::start_acme";
//     static constexpr std::array<std::string_view, 1> settings = {"config"};
//     static Status start(AcmeStartConfig config, SpeakerTag channel, stream::LineSink sink);
//   };
//
// The start function's name and arguments are the bridge call's: its settings (named by
// `settings`, in order; a record among them declares its JSON form in RecordTraits, see
// common/record_traits.h), then the channel and the stream of the session's lines. It returns
// at once; problems of the session are lines on the sink.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/speaker_tag.h"
#include "stream/line_sink.h"

namespace orvelle::stream {

namespace detail {

template <class Tuple, class Seq>
struct tuple_prefix;
template <class Tuple, size_t... I>
struct tuple_prefix<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

template <class F>
struct start_settings;
template <class... A>
  requires(sizeof...(A) >= 2)
struct start_settings<Status (*)(A...)> {
  using all = std::tuple<A...>;
  static constexpr bool ends_with_channel_and_sink =
      std::is_same_v<std::tuple_element_t<sizeof...(A) - 2, all>, SpeakerTag> &&
      std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, all>, LineSink>;
  using type = typename tuple_prefix<all, std::make_index_sequence<sizeof...(A) - 2>>::type;
};

}  // namespace detail

// The types of a provider's settings, as a tuple.
template <class P>
using ProviderSettings = typename detail::start_settings<decltype(&P::start)>::type;

template <class P>
concept RecognitionProvider = requires {
  { P::start_function } -> std::convertible_to<std::string_view>;
  P::settings.size();
  requires detail::start_settings<decltype(&P::start)>::ends_with_channel_and_sink;
  requires P::settings.size() == std::tuple_size_v<ProviderSettings<P>>;
};

}  // namespace orvelle::stream
