/*
 * Runs one Tingwu meeting from creation to stop as a coroutine. start() claims the channel, packs
 * the settings and the channel's receivers into a shared record and spawns the task. run_meeting
 * then creates the cloud task, streams to the address it got on the common session loop, and stops
 * the cloud task. A failed creation or an exception from streaming still reaches the stop step
 * when there is a task to stop.
 */
#include "tingwu/meeting_session.h"

#include <exception>
#include <memory>

#include "common/diag.h"
#include "tingwu/answer.h"
#include "tingwu/meeting_task.h"

namespace orvelle::tingwu {

namespace {

// Everything the session task owns until it ends.
struct MeetingTask {
  TingwuStartConfig config;
  SpeakerTag channel = SpeakerTag::SelfSpeaker;
  std::string start_frame;
  // Both receivers leave this record once: moved into run_session after a creation, or closed by
  // run_meeting when the creation failed.
  stream::AudioReceiver audio;
  stream::StopReceiver stop;
  SessionOptions opts;
};

stream::awaitable<void> run_meeting(std::shared_ptr<MeetingTask> t, stream::LineSink sink) {
  const std::string tag = "[tingwu:" + std::string(tag_display(t->channel)) + "]";
  // The blocking calls are named lambdas (see stream::run_blocking).
  auto create = [t] { return create_task(t->config, t->channel, t->opts.calls); };
  CreateOutcome out = co_await stream::run_blocking(std::move(create));

  // A coroutine cannot co_await inside a catch handler, so the exception is kept here and thrown
  // again after the stop call.
  std::exception_ptr failure;
  if (!out.created) {
    const std::string line = tag + " create task failed: " + out.created.error().message();
    diag(diag_text(line));
    sink.add(line);
    t->audio.close();
    t->stop.close();
  } else {
    const CreatedTask& task = *out.created;
    const auto& phrase = t->config.phrase_id;
    diag(tag + " task created " + diag_text(task.task_id) +
         (phrase && !phrase->empty() ? " (PhraseId=" + *phrase + ")" : std::string(" (no PhraseId)")));
    sink.add(tag + " task created: " + task.task_id);

    stream::SessionConfig cfg;
    cfg.endpoint = task.meeting_join_url;
    cfg.scheme = "Token";  // with no token: no Authorization header
    cfg.start_frame = t->start_frame;
    cfg.stop_frame = std::string(kStopFrame);
    cfg.tls = t->opts.start.tls;
    cfg.timings = t->opts.start.timings;
    try {
      // The sink is copied, not moved: a failed stop call below still has a line to add.
      co_await stream::run_session(std::move(cfg), t->channel, sink, std::move(t->audio), std::move(t->stop));
    } catch (...) {
      failure = std::current_exception();  // the task is stopped all the same
    }
  }

  // Also after a failed creation that made a task, so that no cloud task is left running.
  if (out.task_to_stop) {
    auto stop = [t, id = *out.task_to_stop] { return stop_task(t->config, id, t->opts.calls); };
    Status stopped = co_await stream::run_blocking(std::move(stop));
    // A failed stop is only reported; it does not replace an exception kept from streaming.
    if (!stopped) sink.add("[tingwu] stop task error: " + stopped.error().message());
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string start_frame(uint32_t output_level) {
  const json frame = {
      {"header", {{"name", "StartTranscription"}, {"namespace", "SpeechTranscriber"}}},
      {"payload",
       {{"enable_intermediate_result", output_level >= 2},
        {"enable_inverse_text_normalization", true},
        {"enable_punctuation_prediction", true},
        {"format", "pcm"},
        {"sample_rate", 16000}}},
  };
  return compact(frame);
}

Status start(TingwuStartConfig config, SpeakerTag channel, stream::LineSink sink, const SessionOptions& opts) {
  stream::ChannelClaim claim = stream::setup_channels(channel);
  auto task = std::make_shared<MeetingTask>();
  // Must come before the config is moved on the next line.
  task->start_frame = start_frame(config.output_level);
  task->config = std::move(config);
  task->channel = channel;
  task->audio = std::move(claim.audio);
  task->stop = std::move(claim.stop);
  task->opts = opts;
  // The generation from the claim goes along with the channel, and the shared record keeps
  // everything alive after start() has returned.
  stream::spawn_session_task(opts.start, channel, claim.generation, std::move(sink),
                             [task](stream::LineSink s) { return run_meeting(task, std::move(s)); });
  return {};
}

}  // namespace orvelle::tingwu
