// The Qwen recognition session: the common session loop with bearer authorisation, a
// "run-task" frame at the start of every connection and a "finish-task" frame on stop. The
// service's events reach the stream unchanged, except its "task-failed" event, which ends the
// session with the loop's task-failure notice.
//
// Thread rules: start() is called from a bridge worker and returns at once; the session task
// runs on the shared recognition runtime. The API key is never written to a line.
#pragma once

#include <array>
#include <string_view>

#include "qwen/qwen_start_config.h"
#include "stream/provider.h"
#include "stream/provider_task.h"

namespace orvelle::qwen {

// Claims the channel, builds the frames (one task id per call) and spawns the session task;
// always succeeds. The stream ends when the session has been stopped and drained.
Status start(QwenStartConfig config, SpeakerTag channel, stream::LineSink sink, const stream::StartOptions& opts = {});

// The provider's entry (stream/provider.h).
struct QwenProvider {
  static constexpr std::string_view start_function = "api::stream::start_qwen";
  static constexpr std::array<std::string_view, 1> settings = {"config"};
  static Status start(QwenStartConfig config, SpeakerTag channel, stream::LineSink sink) {
    return qwen::start(std::move(config), channel, std::move(sink));
  }
};

}  // namespace orvelle::qwen
