// The core's replies and events read into the records: the core's field names, "selfSpeaker" /
// "others" for a channel, null for an absent optional. Decoding is strict: a missing member or
// a member of the wrong type throws. (Arguments are written by call_args.h; the replies read on
// hot paths by history_row_reader.h and text_event.h.)
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "core_client/records.h"

namespace parlivo::codec {

using nlohmann::json;

template <typename T>
struct Decoder;

template <typename T>
T decode(const json& j) {
  return Decoder<T>::get(j);
}

template <typename T>
struct Decoder {
  static T get(const json& j) {
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) throw std::invalid_argument("expected a boolean");
      return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (!j.is_number_integer()) throw std::invalid_argument("expected an integer");
      return j.get<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) throw std::invalid_argument("expected a number");
      return j.get<T>();
    } else {
      static_assert(sizeof(T) == 0, "no decoder for this type");
    }
  }
};

template <>
struct Decoder<QString> {
  static QString get(const json& j) {
    if (!j.is_string()) throw std::invalid_argument("expected a text");
    return QString::fromStdString(j.get_ref<const std::string&>());
  }
};

template <>
struct Decoder<SpeakerTag> {
  static SpeakerTag get(const json& j) {
    const QString s = decode<QString>(j);
    if (s == QLatin1String("selfSpeaker")) return SpeakerTag::SelfSpeaker;
    if (s == QLatin1String("others")) return SpeakerTag::Others;
    throw std::invalid_argument("unknown channel");
  }
};

template <typename T>
struct Decoder<std::optional<T>> {
  static std::optional<T> get(const json& j) {
    if (j.is_null()) return std::nullopt;
    return decode<T>(j);
  }
};

template <typename T>
struct Decoder<QList<T>> {
  static QList<T> get(const json& j) {
    if (!j.is_array()) throw std::invalid_argument("expected a list");
    QList<T> out;
    out.reserve(qsizetype(j.size()));
    for (const auto& e : j) out.append(decode<T>(e));
    return out;
  }
};

template <>
struct Decoder<QStringList> {
  static QStringList get(const json& j) { return QStringList(decode<QList<QString>>(j)); }
};

#define PARLIVO_RECORD_DECODER(T) \
  template <>                     \
  struct Decoder<T> {             \
    static T get(const json& j);  \
  };
PARLIVO_RECORD_DECODER(SessionInfo)
PARLIVO_RECORD_DECODER(SegmentInfo)
PARLIVO_RECORD_DECODER(SearchHit)
PARLIVO_RECORD_DECODER(AudioLevel)
PARLIVO_RECORD_DECODER(DiarSegment)
PARLIVO_RECORD_DECODER(DiarMerge)
PARLIVO_RECORD_DECODER(SpeakerMatch)
PARLIVO_RECORD_DECODER(VoiceprintInfo)
PARLIVO_RECORD_DECODER(SpeakerModelStatus)
#undef PARLIVO_RECORD_DECODER

}  // namespace parlivo::codec
