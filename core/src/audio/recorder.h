// A short microphone recording at 16 kHz mono, independent of live capture (voice enrolment).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/device.h"
#include "common/error.h"

namespace orvelle::audio {

inline constexpr uint32_t kMaxRecordSeconds = 30;

struct RecordTiming {
  std::chrono::milliseconds second{1000};  // the length of one requested second of waiting
  std::chrono::milliseconds poll{30};      // how often the caller looks at what has arrived
};

// Records n seconds from the default input device (n = 1 for a request of 0, at most 30) and
// returns the 16 kHz mono samples. Blocks the calling thread until n * 16,000 samples have
// arrived or n + 2 seconds have passed; the result may be a little longer or, at the deadline,
// shorter (not an error). Fails with "no default input device available", "query input config",
// "unsupported sample format: …", "resampler: …", "build recorder stream" or "start recorder".
// It opens a stream of its own: it may run beside live capture, with no echo canceller, no
// levels and no hand-off to recognition.
Result<std::vector<float>> record_seconds(Host& host, uint32_t seconds, const RecordTiming& timing = {});

// The same on the platform's device layer.
Result<std::vector<float>> record_seconds(uint32_t seconds);

}  // namespace orvelle::audio
