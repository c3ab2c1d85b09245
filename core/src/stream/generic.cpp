/*
 * Claims the speaker's channel, packs the settings and the claimed receivers into one task object,
 * and hands a coroutine over it to spawn_session_task, which runs the session loop later on the
 * runtime.
 */
#include "stream/generic.h"

#include <memory>

namespace orvelle::stream {

namespace {

struct GenericTask {
  SessionConfig cfg;
  SpeakerTag tag;
  AudioReceiver audio;
  StopReceiver stop;
};

}  // namespace

Status start(std::string address, std::string token, SpeakerTag tag, LineSink sink, const StartOptions& opts) {
  ChannelClaim claim = setup_channels(tag);
  // The body is stored in a std::function, which must be copyable, while the receivers can only be
  // moved, so the lambda shares this object instead. The body moves its contents out and can run
  // once.
  auto task = std::make_shared<GenericTask>();
  task->cfg.endpoint = std::move(address);
  task->cfg.scheme = "Token";
  task->cfg.token = std::move(token);
  task->cfg.tls = opts.tls;
  task->cfg.timings = opts.timings;
  task->tag = tag;
  task->audio = std::move(claim.audio);
  task->stop = std::move(claim.stop);
  spawn_session_task(opts, tag, claim.generation, std::move(sink), [task](LineSink s) -> awaitable<void> {
    co_await run_session(std::move(task->cfg), task->tag, std::move(s), std::move(task->audio),
                         std::move(task->stop));
  });
  return {};
}

}  // namespace orvelle::stream
