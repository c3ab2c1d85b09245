// What every provider's start call does around the session loop: claim the channel, run the
// session task on the shared runtime, then tear the channel down and release the sink.
#pragma once

#include <functional>

#include "stream/session_loop.h"

namespace orvelle::stream {

// Settings of a start call that only tests change.
struct StartOptions {
  Timings timings;
  net::TlsOptions tls;
  std::function<Result<Runtime*>()> runtime = &stream::runtime;
};

// Spawns `body` (given its own hold on the sink) as the channel's session task. When the body
// ends, also by an exception, the channel is torn down for `generation` and the task's hold on
// the sink is released; the caller's stream ends with the last hold. When the runtime cannot
// be had, the stream gets the line "[stream] " + the error's message and ends at once.
void spawn_session_task(const StartOptions& opts, SpeakerTag tag, uint64_t generation, LineSink sink,
                        std::function<awaitable<void>(LineSink)> body);

}  // namespace orvelle::stream
