// Window re-diarization requests: the stretch is copied out and diarized offline on a
// short-lived window thread, so that live segmentation goes on meanwhile. Window threads and
// end-of-session passes take turns on the one offline engine.
#include <system_error>
#include <thread>

#include "common/diag.h"
#include "diarize/diarizer_thread.h"

namespace orvelle::diarize {

void DiarizerThread::on(msg::DiarizeWindow& m) {
  to_local(m);
  std::vector<float> samples = range(SessionBuffer::index_of_ms(m.start_ms), SessionBuffer::index_of_ms(m.end_ms));
  if (samples.empty()) {
    m.reply.send({});
    return;
  }
  // The window's segments count from its first sample, which stands there on the session clock.
  const uint64_t offset_ms = time_.to_session_ms(m.start_ms < 0 ? 0 : static_cast<uint64_t>(m.start_ms));
  auto job = [diarize = deps_.offline_diarize, samples = std::move(samples), offset_ms,
              reply = std::move(m.reply)]() mutable {
    auto segments = diarize(samples);
    if (!segments) {
      diag("[diar-window] " + segments.error().message());
      reply.send({});
      return;
    }
    for (auto& s : *segments) {
      s.start_ms += offset_ms;
      s.end_ms += offset_ms;
    }
    reply.send(std::move(*segments));
  };
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread: the reply goes with the job and the caller gets its empty answer.
  }
}

}  // namespace orvelle::diarize
