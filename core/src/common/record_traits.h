// The JSON form of a record that crosses the bridge: its name and its fields, each a JSON name
// and the member it holds. The bridge's codecs (bridge/codec.h) read it; declaring it needs
// nothing of the bridge, so a module below api/ can declare the form of its own record (a
// recognition provider's start record, beside the record):
//
//   template <> struct RecordTraits<SessionInfo> {
//     static constexpr const char* name = "SessionInfo";
//     static constexpr auto fields = std::make_tuple(field("id", &SessionInfo::id), ...);
//   };
#pragma once

#include <tuple>

namespace orvelle {

template <class R, class M>
struct Field {
  const char* name;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* name, M R::*member) {
  return {name, member};
}

template <class R>
struct RecordTraits;  // specialised per record

}  // namespace orvelle
