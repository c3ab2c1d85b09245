// The channel of a recognition session: the microphone (the user) or the system audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvelle {

enum class SpeakerTag : uint8_t { SelfSpeaker = 0, Others = 1 };

inline constexpr SpeakerTag kAllTags[] = {SpeakerTag::SelfSpeaker, SpeakerTag::Others};

// "self" / "others": the database text and the "[stream:" lines.
constexpr std::string_view tag_text(SpeakerTag t) {
  return t == SpeakerTag::SelfSpeaker ? "self" : "others";
}

// Reading a stored channel back: exactly "self" is the microphone, anything else the far side.
constexpr SpeakerTag tag_from_text(std::string_view s) {
  return s == "self" ? SpeakerTag::SelfSpeaker : SpeakerTag::Others;
}

// "SelfSpeaker" / "Others": the "[tingwu:" and "[qwen:" lines.
constexpr std::string_view tag_display(SpeakerTag t) {
  return t == SpeakerTag::SelfSpeaker ? "SelfSpeaker" : "Others";
}

// "selfSpeaker" / "others": the bridge's JSON form.
constexpr std::string_view tag_json(SpeakerTag t) {
  return t == SpeakerTag::SelfSpeaker ? "selfSpeaker" : "others";
}

constexpr std::optional<SpeakerTag> tag_from_json(std::string_view s) {
  if (s == "selfSpeaker") return SpeakerTag::SelfSpeaker;
  if (s == "others") return SpeakerTag::Others;
  return std::nullopt;
}

constexpr size_t tag_index(SpeakerTag t) { return static_cast<size_t>(t); }

}  // namespace orvelle
