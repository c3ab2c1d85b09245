// Tingwu realtime meeting task: create it before streaming, stop it after. Both calls block
// (one signed HTTPS exchange each, bounded by CallOptions' time limits): run them off the
// recognition runtime's threads. They keep no state; the session holds the task id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/speaker_tag.h"
#include "tingwu/openapi.h"
#include "tingwu/tingwu_start_config.h"

namespace orvelle::tingwu {

inline constexpr std::string_view kTasksPath = "/openapi/tingwu/v2/tasks";

struct CreatedTask {
  std::string task_id;  // may be empty: the service's answer is taken as it is
  std::string meeting_join_url;
};

struct CreateOutcome {
  Result<CreatedTask> created;
  // The task that the service made, whenever it made one: on success, and also when the
  // answer named a task but no meeting address. Stop it with stop_task when streaming ends
  // (or at once after a failed creation), so that no cloud task is left running.
  std::optional<std::string> task_to_stop;
};

// The creation body: compact JSON with sorted keys; "TaskKey" is "orvelle-" and `now_ms`.
std::string build_create_body(const TingwuStartConfig& config, SpeakerTag channel, int64_t now_ms);
std::string build_create_body(const TingwuStartConfig& config, SpeakerTag channel);

// Writes the "[tingwu:<channel>] input=… transcription=…" line and creates the task. Error
// texts: "tingwu CreateTask request", "read CreateTask response", "parse CreateTask response: …",
// "tingwu CreateTask failed: Code=… Message=…", "tingwu CreateTask returned empty MeetingJoinUrl: …".
CreateOutcome create_task(const TingwuStartConfig& config, SpeakerTag channel, const CallOptions& options = {});

// Stops the task. Error texts: "tingwu StopTask request", "read StopTask response",
// "tingwu StopTask failed: Code=… Message=…".
Status stop_task(const TingwuStartConfig& config, const std::string& task_id, const CallOptions& options = {});

// The credentials of a start record.
Credentials credentials_of(const TingwuStartConfig& config);

}  // namespace orvelle::tingwu
