/*
 * Serves one channel's messages with a single diarizer. Incoming audio is noted in the time map
 * and appended to the buffer before it is segmented, so that events can be moved onto the session
 * clock and later requests can read the same samples back by time. Range requests go the other
 * way, from session time to local time to sample indices, and are answered through their reply
 * even when nothing is held. Stop ends the loop after the closing passes.
 */
#include "diarize/diarizer_thread.h"

#include <algorithm>
#include <optional>

#include "common/diag.h"
#include "diarize/flags.h"

namespace orvelle::diarize {

// `deps_` is declared before `diarizer_` and members are built in that order, so the copied
// loaders are ready when the diarizer needs them.
DiarizerThread::DiarizerThread(const EventPost& post, const ThreadDeps& deps)
    : post_(post),
      deps_(deps),
      buffer_(deps.buffer_max_samples),
      diarizer_(deps_.load_roster(), deps_.make_embedder()) {
  diarizer_.set_final_pass_deps({deps_.offline_diarize, deps_.load_roster});
}

bool DiarizerThread::handle(Msg&& m) {
  if (std::holds_alternative<msg::Stop>(m)) {
    on(std::get<msg::Stop>(m));
    return false;
  }
  std::visit([this](auto& v) { on(v); }, m);
  return true;
}

void DiarizerThread::post_all(std::vector<DiarEvent> events) const {
  for (auto& e : events) {
    e.start_ms = time_.to_session_ms(e.start_ms);
    e.end_ms = time_.to_session_ms(e.end_ms);
    post_(e);
  }
}

std::vector<float> DiarizerThread::range(uint64_t s, uint64_t e) const {
  e = std::min(e, buffer_.size());
  // Also catches a start beyond the held audio, where the limited end falls below it.
  if (s >= e) return {};
  return buffer_.floats(s, e);
}

void DiarizerThread::on(msg::Audio& m) {
  time_.received(m.at, m.samples.size());
  buffer_.append(m.samples);
  post_all(diarizer_.push(m.samples));
}

void DiarizerThread::on(msg::IdentifyRange& m) {
  to_local(m);
  const std::vector<float> samples =
      range(SessionBuffer::index_of_ms(m.start_ms), SessionBuffer::index_of_ms(m.end_ms));
  m.reply.send(samples.empty() ? std::nullopt : diarizer_.identify_samples(samples));
}

void DiarizerThread::on(msg::EmbedRange& m) {
  to_local(m);
  const std::vector<float> samples =
      range(SessionBuffer::index_of_ms(m.start_ms), SessionBuffer::index_of_ms(m.end_ms));
  std::optional<std::vector<float>> answer;
  if (!samples.empty()) {
    std::vector<float> v = diarizer_.embedder().embed(samples);
    if (!v.empty()) answer = std::move(v);
  }
  m.reply.send(std::move(answer));
}

void DiarizerThread::on(msg::TakeMerges& m) { m.reply.send(diarizer_.identifier().take_merges()); }

void DiarizerThread::on(msg::ReloadRoster&) {
  const std::vector<EnrolledSpeaker> roster = deps_.load_roster();
  diarizer_.set_roster(roster);
  diag("[voiceprint] roster reloaded (" + std::to_string(roster.size()) + ")");
}

void DiarizerThread::on(msg::Stop&) {
  // Flushing first lets the last open segment count among the live clusters, whose number sets the
  // final pass's merge target.
  post_all(diarizer_.flush());
  if (offline_enabled() && buffer_.size() >= kFinalPassMinSamples) {
    post_all(diarizer_.final_pass(buffer_.floats(0, buffer_.size())));
  }
}

void run_diarizer_thread(MsgChannel::Receiver rx, EventPost post, ThreadDeps deps) {
  {
    // The inner block destroys the thread object first, because it keeps a reference to `post` and
    // must not outlive it.
    std::optional<DiarizerThread> t;
    t.emplace(post, deps);
    while (auto m = rx.recv()) {
      if (!t->handle(std::move(*m))) break;
    }
  }
  { MsgChannel::Receiver drop = std::move(rx); }
  post = nullptr;
}

}  // namespace orvelle::diarize
