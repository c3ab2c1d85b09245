/*
 * Turns a start time and a configuration into the JSON text that opens and closes a recognition
 * task, and recognises the reply that says the task failed. The caller makes the id first and
 * passes it to build_frames, which puts it into both headers so that the service can match them.
 * No state is kept between calls.
 */
#include "qwen/frames.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/json_limits.h"

namespace orvelle::qwen {

namespace {

using json = nlohmann::json;  // objects keep their members in ascending byte order

// The replace handler turns invalid UTF-8 in a setting into U+FFFD; the default handler would
// throw. Indent -1 keeps the frame on one line.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json header(const char* action, const std::string& task_id) {
  return {{"action", action}, {"streaming", "duplex"}, {"task_id", task_id}};
}

}  // namespace

std::string task_id_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  // The clock counts in at most 64 bits of nanoseconds, so 64 bits hold the value exactly;
  // the text has the width of the 128-bit value.
  uint64_t ns = 0;
  if (since.count() > 0) {
    // Splitting off whole seconds works for any clock tick: 1.5 s gives secs 1 and sub 500000000,
    // so ns is 1500000000.
    const auto secs = duration_cast<seconds>(since);
    const auto sub = duration_cast<nanoseconds>(since - secs);
    ns = static_cast<uint64_t>(secs.count()) * 1'000'000'000u + static_cast<uint64_t>(sub.count());
  }
  std::string out(32, '0');
  // Digits are written from the right, four bits at a time, until ns is 0; the rest stays '0'.
  // 1500000000 ends the text in "59682f00".
  for (size_t i = 32; i-- > 0 && ns != 0; ns >>= 4) out[i] = "0123456789abcdef"[static_cast<unsigned>(ns & 0xF)];
  return out;
}

Frames build_frames(const QwenStartConfig& config, const std::string& task_id) {
  Frames frames;
  json parameters = {{"disfluency_removal_enabled", true}, {"format", "pcm"}, {"sample_rate", 16000}};
  if (!config.language_hints.empty()) parameters["language_hints"] = config.language_hints;
  // A name given twice keeps its last value and counts once.
  auto parsed = parse_json_limited(config.vocabulary);
  // A failed parse becomes a JSON null, which the object test below rejects like any other
  // non-object.
  const json vocabulary = parsed ? std::move(*parsed) : json();
  if (vocabulary.is_object() && !vocabulary.empty()) {
    frames.vocabulary_words = vocabulary.size();
    parameters["vocabulary"] = vocabulary;
  }

  // The empty input is spelled json::object() because bare braces would be sent as null.
  const json run = {
      {"header", header("run-task", task_id)},
      {"payload",
       {{"function", "recognition"},
        {"input", json::object()},
        {"model", config.model},
        {"parameters", std::move(parameters)},
        {"task", "asr"},
        {"task_group", "audio"}}},
  };
  const json finish = {{"header", header("finish-task", task_id)}, {"payload", {{"input", json::object()}}}};
  frames.run_task = compact(run);
  frames.finish_task = compact(finish);
  return frames;
}

bool is_task_failed_event(const std::string& frame) {
  // The words can also occur in recognised text, so a match here only leads to the parse, which
  // decides.
  if (frame.find("task-failed") == std::string::npos) return false;  // most frames: no parse
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const json v = json::parse(frame, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  const auto header = v.find("header");
  if (header == v.end() || !header->is_object()) return false;
  const auto event = header->find("event");
  // The type is tested first because get_ref throws on a value that is not a string.
  return event != header->end() && event->is_string() && event->get_ref<const std::string&>() == "task-failed";
}

}  // namespace orvelle::qwen
