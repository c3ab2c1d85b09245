// Enrolment requests on the diarizer thread. The decision changes the diarizer's templates at
// once; the voice is then written to the store when some call has opened it (the thread never
// opens it). A voice that cannot be stored is a failed enrolment: the templates go back to what
// they were, the failure is logged, and a range request answers false.
#include "common/diag.h"
#include "diarize/diarizer_thread.h"
#include "storage/storage.h"

namespace orvelle::diarize {
namespace {

constexpr uint64_t kMinRangeSamples = 8000;  // half a second; this much or less is refused

Status store_voice(const std::string& name, std::span<const float> embedding) {
  storage::Storage* store = storage::current();
  if (store == nullptr) return Error("storage unavailable");
  if (auto id = store->upsert_voiceprint(name, embedding); !id) return std::move(id).error();
  return {};
}

}  // namespace

void DiarizerThread::on(msg::Enroll& m) {
  std::vector<EnrolledSpeaker> before = diarizer_.identifier().templates();
  const auto v = diarizer_.enroll(m.label, m.name);
  if (!v) {
    diag("[voiceprint] no embedding for " + m.label);
    return;
  }
  if (auto s = store_voice(m.name, *v); !s) {
    diarizer_.identifier().templates() = std::move(before);
    diag("[voiceprint] enrolment of '" + m.name + "' from " + m.label + " not stored: " + s.error().message());
    return;
  }
  diag("[voiceprint] enrolled '" + m.name + "' from " + m.label);
}

void DiarizerThread::on(msg::EnrollRange& m) {
  const std::string range = std::to_string(m.start_ms) + "-" + std::to_string(m.end_ms) + "ms";
  to_local(m);
  const uint64_t s = std::min(SessionBuffer::index_of_ms(m.start_ms), buffer_.size());
  const uint64_t e = std::min(SessionBuffer::index_of_ms(m.end_ms), buffer_.size());
  if (e <= s + kMinRangeSamples) {
    m.reply.send(false);
    return;
  }
  const std::vector<float> w = diarizer_.embedder().embed(buffer_.floats(s, e));
  if (w.empty()) {
    m.reply.send(false);
    return;
  }
  std::vector<EnrolledSpeaker> before = diarizer_.identifier().templates();
  if (!diarizer_.enroll_embedding(m.name, w)) {
    m.reply.send(false);
    return;
  }
  if (auto st = store_voice(m.name, w); !st) {
    diarizer_.identifier().templates() = std::move(before);
    diag("[voiceprint] enrolment of '" + m.name + "' from " + range + " not stored: " + st.error().message());
    m.reply.send(false);
    return;
  }
  diag("[voiceprint] enrolled '" + m.name + "' from " + range);
  m.reply.send(true);
}

}  // namespace orvelle::diarize
