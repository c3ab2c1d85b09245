/*
 * Prepares one recognition session and hands it to the shared session loop. The start call claims
 * the channel, builds the frames, logs the masked settings and then moves everything into a heap
 * object that the spawned coroutine empties into the loop. The frames and log lines must come
 * before those moves, since they read the configuration.
 */
#include "qwen/qwen_session.h"

#include <memory>

#include "common/diag.h"
#include "qwen/frames.h"

namespace orvelle::qwen {

namespace {

// Holds what the session needs between the return of start() and the coroutine's first step.
struct QwenTask {
  stream::SessionConfig cfg;
  SpeakerTag channel = SpeakerTag::SelfSpeaker;
  stream::AudioReceiver audio;
  stream::StopReceiver stop;
};

// The key must not reach a log line, also when the caller put it into the address.
std::string without_key(std::string text, const std::string& key) {
  // An empty key would match at every position, and the loop below would insert asterisks forever.
  if (key.empty()) return text;
  // Stepping over the three asterisks keeps a key made of asterisks from matching its own mask
  // endlessly.
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += 3) text.replace(at, key.size(), "***");
  return text;
}

}  // namespace

Status start(QwenStartConfig config, SpeakerTag channel, stream::LineSink sink, const stream::StartOptions& opts) {
  stream::ChannelClaim claim = stream::setup_channels(channel);
  const std::string task_id = task_id_at(std::chrono::system_clock::now());
  Frames frames = build_frames(config, task_id);
  if (frames.vocabulary_words > 0) diag("[qwen] vocabulary: " + std::to_string(frames.vocabulary_words) + " words");
  diag(without_key("[qwen:" + std::string(tag_display(channel)) + "] model=" + config.model + " url=" + config.url,
                   config.api_key));

  auto task = std::make_shared<QwenTask>();
  task->cfg.endpoint = std::move(config.url);
  task->cfg.scheme = "Bearer";
  task->cfg.token = std::move(config.api_key);  // empty: no Authorization header
  task->cfg.start_frame = std::move(frames.run_task);
  task->cfg.stop_frame = std::move(frames.finish_task);
  // Either test is enough to count a frame as a failure; the lambda captures nothing, so it stays
  // valid after start() returns.
  task->cfg.is_failure = [](const std::string& frame) {
    return stream::has_task_failed_marker(frame) || is_task_failed_event(frame);
  };
  task->cfg.tls = opts.tls;
  task->cfg.timings = opts.timings;
  task->channel = channel;
  task->audio = std::move(claim.audio);
  task->stop = std::move(claim.stop);
  stream::spawn_session_task(opts, channel, claim.generation, std::move(sink),
                             [task](stream::LineSink s) -> stream::awaitable<void> {
                               co_await stream::run_session(std::move(task->cfg), task->channel, std::move(s),
                                                            std::move(task->audio), std::move(task->stop));
                             });
  return {};
}

}  // namespace orvelle::qwen
