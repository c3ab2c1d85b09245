// The diarizer service: one thread per diarized channel, fed audio and requests over a channel
// of Msg, posting labelled segments to the caller.
//
// The diarize module: speaker recognition, enrolment, the roster of enrolled voices and the
// voiceprint library that changes it.
//
// Process-wide state, each under its own lock: the senders of the running threads by channel,
// and the audio fed per channel but not yet sent. A batch is sent while the audio lock is held
// (so batches leave in the order they were fed); the audio lock is never taken while the
// senders' lock is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/speaker_tag.h"
#include "diarize/diarizer.h"
#include "diarize/diarizer_embedder.h"
#include "diarize/diarize_feed.h"
#include "diarize/roster.h"
#include "diarize/session_buffer.h"
#include "offline/engine.h"
#include "offline/final_segment.h"

namespace orvelle::diarize {

// Receives a thread's events in order. Dropped when the thread ends, which ends the caller's
// stream; called on the diarizer thread.
using EventPost = std::function<void(const DiarEvent&)>;

// What a diarizer thread is built from; tests swap in fakes and smaller limits.
struct ThreadDeps {
  std::function<std::unique_ptr<SpeakerEmbedder>()> make_embedder = [] {
    return diarize::make_embedder(voiceprint::ModelRequest::Background);
  };
  std::function<std::vector<EnrolledSpeaker>()> load_roster = [] { return diarize::load_roster(); };
  uint64_t buffer_max_samples = SessionBuffer::kMaxSamples;
  // Offline diarization for window requests and the end-of-session pass (which loads its roster
  // with load_roster).
  OfflineDiarize offline_diarize = [](std::span<const float> s) { return offline::process_cached(s); };
};

inline constexpr size_t kFeedBatchSamples = 1600;          // 100 ms
inline constexpr uint64_t kFinalPassMinSamples = 160'000;  // 10 s

// Registers a new channel for `tag` (replacing an older one, whose thread then drains its queue
// and ends without a flush) and starts its thread. Audio fed before is discarded. Fails only
// when the thread cannot be created.
Status start(SpeakerTag tag, EventPost post, ThreadDeps deps = {});

// feed(tag, samples) of diarize/diarize_feed.h appends 16 kHz samples for the tag's diarizer and sends
// them on in batches of 1,600 or more.

// Sends one Audio message when the tag has a thread; else the samples are dropped.
void send_audio(SpeakerTag tag, std::vector<float> samples, uint64_t at = 0);
// Sends whatever has been fed and not yet sent, of any length.
void flush_audio(SpeakerTag tag);
// Flushes, unregisters and sends Stop. Does not wait for the thread.
void stop(SpeakerTag tag);
// Whether a thread is registered for the tag.
bool running(SpeakerTag tag);

// Asks every registered thread to reload its roster.
void reload_roster_all();
// Live enrolment of a heard speaker by its label; nothing happens without a thread.
void enroll_live(SpeakerTag tag, std::string label, std::string name);

// Requests answered by the tag's thread. Each flushes the fed audio first (except take_merges)
// and answers its failure value (none, empty, false) when no thread runs or none answers within
// the time-out. Times are milliseconds on the session clock (the places of the fed audio).
std::optional<std::vector<float>> embed_range(SpeakerTag tag, int32_t start_ms, int32_t end_ms,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::optional<Identity> identify_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::vector<MergePair> take_merges(SpeakerTag tag, std::chrono::milliseconds timeout = std::chrono::seconds(5));
std::vector<offline::FinalSegment> diarize_window(SpeakerTag tag, int32_t start_ms, int32_t end_ms,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
bool enroll_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms, std::string name,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvelle::diarize
