// The messages a diarizer thread receives, in the order they were sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "diarize/channel.h"
#include "diarize/identifier.h"
#include "offline/final_segment.h"

namespace orvelle::diarize {

namespace msg {

struct Audio {
  std::vector<float> samples;
  uint64_t at = 0;  // the first sample's place on the session clock (samples)
};
// Live enrolment of a speaker the diarizer has heard (no reply).
struct Enroll {
  std::string label;
  std::string name;
};
struct EnrollRange {
  int64_t start_ms;
  int64_t end_ms;
  std::string name;
  OneShot<bool>::Sender reply;
};
struct IdentifyRange {
  int64_t start_ms;
  int64_t end_ms;
  OneShot<std::optional<Identity>>::Sender reply;
};
struct EmbedRange {
  int32_t start_ms;
  int32_t end_ms;
  OneShot<std::optional<std::vector<float>>>::Sender reply;
};
struct DiarizeWindow {
  int32_t start_ms;
  int32_t end_ms;
  OneShot<std::vector<offline::FinalSegment>>::Sender reply;
};
struct TakeMerges {
  OneShot<std::vector<MergePair>>::Sender reply;
};
struct ReloadRoster {};
struct Stop {};

}  // namespace msg

using Msg = std::variant<msg::Audio, msg::Enroll, msg::EnrollRange, msg::IdentifyRange, msg::EmbedRange,
                         msg::DiarizeWindow, msg::TakeMerges, msg::ReloadRoster, msg::Stop>;

using MsgChannel = Channel<Msg>;

}  // namespace orvelle::diarize
