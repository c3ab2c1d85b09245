// The control frames of a Qwen recognition session ("run-task" and "finish-task") and the task
// id they share. Pure functions: the caller reads the clock once per start.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "qwen/qwen_start_config.h"

namespace orvelle::qwen {

// Nanoseconds since the Unix epoch as 32 lower-case hex digits, zero-padded; a time before the
// epoch gives 32 zeros.
std::string task_id_at(std::chrono::system_clock::time_point t);

struct Frames {
  std::string run_task;         // sent first on every connection
  std::string finish_task;      // sent once when the session is asked to stop
  size_t vocabulary_words = 0;  // members of the vocabulary sent; 0: none sent
};

// Both frames as compact JSON with sorted keys. The vocabulary goes in only when it is a JSON
// object with at least one member; anything else is left out without a word.
Frames build_frames(const QwenStartConfig& config, const std::string& task_id);

// Whether `frame` is the service's "task-failed" event (its header's "event"): the service
// refuses the task (a wrong key, a model it does not serve), and reconnecting changes nothing.
bool is_task_failed_event(const std::string& frame);

}  // namespace orvelle::qwen
