/*
 * Builds the interface's records from parsed JSON objects. The get() functions fill a record
 * through field<T>(), which finds the member and hands it to the Decoder of its type; the list and
 * optional decoders of the header reach these functions the same way. Values go in by position, so
 * their order here must follow the record's own fields: two swapped members of one type would
 * still compile.
 */
#include "core_client/record_codec.h"

namespace parlivo {

QString speakerTagName(SpeakerTag tag) {
  return tag == SpeakerTag::SelfSpeaker ? QStringLiteral("selfSpeaker") : QStringLiteral("others");
}

namespace codec {
namespace {

const json& member(const json& j, const char* name) {
  if (!j.is_object()) throw std::invalid_argument("expected a record");
  // Uses find() because operator[] on a const object requires the key to exist.
  auto it = j.find(name);
  if (it == j.end()) throw std::invalid_argument(std::string("missing member ") + name);
  return *it;
}

template <typename T>
T field(const json& j, const char* name) {
  try {
    return decode<T>(member(j, name));
  } catch (const std::invalid_argument& e) {
    // Puts the member's name before the reason: a text as id gives "id: expected an integer".
    throw std::invalid_argument(std::string(name) + ": " + e.what());
  }
}

}  // namespace

SessionInfo Decoder<SessionInfo>::get(const json& j) {
  // The braces evaluate left to right, so the first bad member is the one reported. A null endedAt
  // means no value, while a missing one throws.
  return {field<qint64>(j, "id"), field<QString>(j, "title"), field<qint64>(j, "startedAt"),
          field<std::optional<qint64>>(j, "endedAt"), field<int>(j, "count")};
}

SegmentInfo Decoder<SegmentInfo>::get(const json& j) {
  return {field<qint64>(j, "id"),       field<qint64>(j, "sessionId"),     field<qint64>(j, "seq"),
          field<QString>(j, "title"),   field<qint64>(j, "startMs"),       field<std::optional<qint64>>(j, "endMs"),
          field<QString>(j, "summary"), field<qint64>(j, "summarizedUpto")};
}

SearchHit Decoder<SearchHit>::get(const json& j) {
  return {field<qint64>(j, "sessionId"),
          field<QString>(j, "title"),
          field<qint64>(j, "startedAt"),
          field<SpeakerTag>(j, "source"),
          field<std::optional<QString>>(j, "speakerName"),
          field<int>(j, "timeMs"),
          field<QString>(j, "original")};
}

// A whole number such as 1 is accepted as a level too, since the decoder for floats asks only for
// a number.
AudioLevel Decoder<AudioLevel>::get(const json& j) { return {field<SpeakerTag>(j, "tag"), field<float>(j, "level")}; }

DiarSegment Decoder<DiarSegment>::get(const json& j) {
  return {field<SpeakerTag>(j, "tag"),
          field<quint64>(j, "startMs"),
          field<quint64>(j, "endMs"),
          field<QString>(j, "speakerId"),
          field<std::optional<QString>>(j, "speakerName"),
          field<float>(j, "score"),
          field<bool>(j, "matched"),
          field<bool>(j, "isFinal")};
}

DiarMerge Decoder<DiarMerge>::get(const json& j) { return {field<QString>(j, "from"), field<QString>(j, "to")}; }

SpeakerMatch Decoder<SpeakerMatch>::get(const json& j) {
  return {field<QString>(j, "speakerId"), field<std::optional<QString>>(j, "speakerName"), field<float>(j, "score"),
          field<bool>(j, "matched")};
}

VoiceprintInfo Decoder<VoiceprintInfo>::get(const json& j) {
  return {field<qint64>(j, "id"), field<QString>(j, "name"), field<quint32>(j, "dim"), field<QString>(j, "groups")};
}

SpeakerModelStatus Decoder<SpeakerModelStatus>::get(const json& j) {
  return {field<bool>(j, "ready"), field<QString>(j, "modelPath"), field<std::optional<QString>>(j, "problem")};
}

}  // namespace codec
}  // namespace parlivo
