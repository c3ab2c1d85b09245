// The loop of one diarizer thread: it owns the Diarizer and the session buffer, handles the
// messages of its channel one at a time, and posts events to its caller.
#pragma once

#include "diarize/diarizer.h"
#include "diarize/msg.h"
#include "diarize/service.h"
#include "diarize/session_buffer.h"
#include "diarize/time_map.h"

namespace orvelle::diarize {

class DiarizerThread {
 public:
  // Loads the roster and makes the embedder (which may download the model).
  DiarizerThread(const EventPost& post, const ThreadDeps& deps);

  // Handles one message; false once the loop must end (after Stop).
  bool handle(Msg&& m);

  const SessionBuffer& buffer() const { return buffer_; }
  const TimeMap& time_map() const { return time_; }
  Diarizer& diarizer() { return diarizer_; }

 private:
  void on(msg::Audio& m);
  void on(msg::Enroll& m);
  void on(msg::EnrollRange& m);
  void on(msg::IdentifyRange& m);
  void on(msg::EmbedRange& m);
  void on(msg::DiarizeWindow& m);
  void on(msg::TakeMerges& m);
  void on(msg::ReloadRoster& m);
  void on(msg::Stop& m);

  // Posts the events with their times on the session clock.
  void post_all(std::vector<DiarEvent> events) const;
  // A request's stretch from the session clock into the thread's own time base.
  template <class Range>
  void to_local(Range& m) const {
    m.start_ms = static_cast<decltype(m.start_ms)>(time_.to_local_ms(m.start_ms));
    m.end_ms = static_cast<decltype(m.end_ms)>(time_.to_local_ms(m.end_ms));
  }
  // Samples [s, e) with e limited to what is held; empty when s >= e.
  std::vector<float> range(uint64_t s, uint64_t e) const;

  const EventPost& post_;
  ThreadDeps deps_;
  SessionBuffer buffer_;
  TimeMap time_;
  Diarizer diarizer_;
};

// The thread's body: builds the diarizer, serves messages until Stop or until every sender is
// gone, then drops the buffer, the diarizer, the receiver and last the event post.
void run_diarizer_thread(MsgChannel::Receiver rx, EventPost post, ThreadDeps deps);

}  // namespace orvelle::diarize
