/*
 * Builds the JSON bodies that create and stop a Tingwu realtime task, sends them as signed calls
 * and turns the answers into results. create_task and stop_task take the same path: find the
 * region's endpoint, send through send_signed, parse the answer, and accept it only when its Code
 * is the string "0". They share no changing state; the credentials are taken from the start record
 * on each call. Error texts that quote an answer pass through a Redactor, as an answer could
 * repeat a secret.
 */
#include "tingwu/meeting_task.h"

#include "common/clock.h"
#include "common/diag.h"
#include "common/json_limits.h"
#include "tingwu/answer.h"

namespace orvelle::tingwu {
namespace {

const std::vector<QueryPair> kCreateQuery = {{"type", "realtime"}};
const std::vector<QueryPair> kStopQuery = {{"operation", "stop"}, {"type", "realtime"}};
constexpr std::string_view kAction = "CreateTask";  // the stop call too

// Optional settings are left out, not sent empty. The time is a parameter, so the same input gives
// the same body.
json create_body(const TingwuStartConfig& c, SpeakerTag channel, int64_t now_ms) {
  json input = {
      {"Format", "pcm"},
      {"SampleRate", 16000},
      {"SourceLanguage", c.source_language},
      {"TaskKey", "orvelle-" + std::to_string(now_ms)},
  };
  // Hints set beside a single fixed language are ignored.
  if (c.source_language == "multilingual" && !c.language_hints.empty()) input["LanguageHints"] = c.language_hints;

  // The double braces matter: a list of pairs that start with a string becomes a JSON object, here
  // {"OutputLevel": n}.
  json transcription = {{"OutputLevel", c.output_level}};
  // Speakers are told apart only on the Others channel; on another channel the setting has no
  // effect.
  if (channel == SpeakerTag::Others && c.diarization_enabled) {
    transcription["Diarization"] = {{"SpeakerCount", c.speaker_count}};
    transcription["DiarizationEnabled"] = true;
  }
  if (c.phrase_id && !c.phrase_id->empty()) transcription["PhraseId"] = *c.phrase_id;

  json parameters = {{"Transcription", std::move(transcription)}};
  if (!c.translation_targets.empty()) {
    parameters["Translation"] = {{"OutputLevel", c.output_level}, {"TargetLanguages", c.translation_targets}};
    parameters["TranslationEnabled"] = true;
  }
  return {{"AppKey", c.app_key}, {"Input", std::move(input)}, {"Parameters", std::move(parameters)}};
}

// A member that is missing or not a string shows as empty, so an answer without both reads "…
// failed: Code= Message=".
std::string failed_text(std::string_view what, const json& answer) {
  return std::string(what) + " failed: Code=" + text_member(answer, "Code") +
         " Message=" + text_member(answer, "Message");
}

}  // namespace

Credentials credentials_of(const TingwuStartConfig& config) {
  return {config.access_key_id, config.access_key_secret, config.security_token};
}

std::string build_create_body(const TingwuStartConfig& config, SpeakerTag channel, int64_t now_ms) {
  return compact(create_body(config, channel, now_ms));
}

std::string build_create_body(const TingwuStartConfig& config, SpeakerTag channel) {
  return build_create_body(config, channel, now_epoch_ms());
}

CreateOutcome create_task(const TingwuStartConfig& config, SpeakerTag channel, const CallOptions& options) {
  constexpr std::string_view kRequestFailed = "tingwu CreateTask request";
  // Built once, so that the logged input and the sent one carry the same TaskKey.
  const json body = create_body(config, channel, now_epoch_ms());
  // Only these two parts are logged; the AppKey stays out. Indexing a const json needs the keys to
  // exist, and create_body sets them in every case.
  diag("[tingwu:" + std::string(tag_display(channel)) + "] input=" + compact(body["Input"]) +
       " transcription=" + compact(body["Parameters"]["Transcription"]));

  auto endpoint = endpoint_for(config.region);
  if (!endpoint) return {std::move(endpoint).error().context(std::string(kRequestFailed)), std::nullopt};
  const Credentials creds = credentials_of(config);
  const Redactor redact(creds);
  // The body is fixed as text here, since the content hash and the signature must match the exact
  // bytes sent.
  const SignedCall call{"PUT", std::string(kTasksPath), kCreateQuery, std::string(kAction), compact(body)};
  auto text = send_signed(*endpoint, call, creds, options, kRequestFailed, "read CreateTask response");
  if (!text) return {std::move(text).error(), std::nullopt};

  auto parsed = parse_json_limited(*text);
  if (!parsed) {
    // The answer is quoted in full to show what could not be parsed, so it is redacted as well as
    // the parser's message.
    return {Error(redact(parsed.error().message())).context(redact("parse CreateTask response: " + *text)),
            std::nullopt};
  }
  const json answer = std::move(*parsed);
  const json& code = member(answer, "Code");
  // The number 0 does not count as success, nor does a missing Code, which member() gives as null.
  if (!code.is_string() || code.get<std::string>() != "0")
    return {Error(redact(failed_text("tingwu CreateTask", answer))), std::nullopt};

  const json& data = member(answer, "Data");
  CreatedTask task{text_member(data, "TaskId"), text_member(data, "MeetingJoinUrl")};
  if (task.meeting_join_url.empty()) {
    // The service may have made the task all the same: the caller still stops it.
    std::optional<std::string> orphan;
    if (!task.task_id.empty()) orphan = task.task_id;
    return {Error(redact("tingwu CreateTask returned empty MeetingJoinUrl: " + *text)), std::move(orphan)};
  }
  // Copied first, because the return statement moves the task, and its id with it, before the
  // second member is filled.
  std::string id = task.task_id;
  return {std::move(task), std::move(id)};
}

Status stop_task(const TingwuStartConfig& config, const std::string& task_id, const CallOptions& options) {
  constexpr std::string_view kRequestFailed = "tingwu StopTask request";
  auto endpoint = endpoint_for(config.region);
  if (!endpoint) return std::move(endpoint).error().context(std::string(kRequestFailed));
  const Credentials creds = credentials_of(config);
  const json body = {{"Input", {{"TaskId", task_id}}}};
  const SignedCall call{"PUT", std::string(kTasksPath), kStopQuery, std::string(kAction), compact(body)};
  auto text = send_signed(*endpoint, call, creds, options, kRequestFailed, "read StopTask response");
  if (!text) return std::move(text).error();

  // An answer that is not JSON counts as one without members.
  auto parsed = parse_json_limited(*text);
  // The null value has no Code, so such an answer ends below as a failure with empty Code and
  // Message.
  const json answer = parsed ? std::move(*parsed) : json();
  const json& code = member(answer, "Code");
  if (code.is_string() && code.get<std::string>() == "0") return {};
  return Error(Redactor(creds)(failed_text("tingwu StopTask", answer)));
}

}  // namespace orvelle::tingwu
