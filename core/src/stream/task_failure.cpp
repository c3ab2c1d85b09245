// Texts of the session loop: task-failure descriptions and the Authorization value.
#include <nlohmann/json.hpp>

#include "common/json_limits.h"
#include "common/utf8.h"
#include "stream/session_loop.h"

namespace orvelle::stream {

using json = nlohmann::json;

// The result can hold 301 characters: 300 of the text and the ellipsis.
std::string truncate(const std::string& text) {
  constexpr size_t kLimit = 300;
  const std::string clean = utf8_lossy(text);
  size_t chars = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so the others count as one character each.
    // The cut falls just before the first byte of character 301 and never splits a character.
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80) {
      if (chars == kLimit) return clean.substr(0, i) + "\u2026";
      ++chars;
    }
  }
  return clean;
}

namespace {

// The trimmed text of the first member that is a string with something besides white space.
std::optional<std::string> first_text(const json& obj, std::initializer_list<const char*> names) {
  if (!obj.is_object()) return std::nullopt;
  for (const char* n : names) {
    auto it = obj.find(n);
    if (it == obj.end() || !it->is_string()) continue;
    // The view points into the JSON value, so the text is copied before it is returned.
    const std::string_view t = trim_unicode(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

}  // namespace

bool has_task_failed_marker(const std::string& frame) { return frame.find("TaskFailed") != std::string::npos; }

std::string describe_task_failure(const std::string& frame) {
  // JSON must be UTF-8, so stray bytes are replaced first and do not by themselves make the parse
  // fail.
  auto parsed = parse_json_limited(utf8_lossy(frame));
  if (!parsed) return truncate(frame);
  const json v = std::move(*parsed);
  // A null that outlives the call; first_text finds nothing in it, so a missing header or payload
  // needs no case of its own.
  static const json none;
  const json& header = v.is_object() && v.contains("header") ? v["header"] : none;
  const json& payload = v.is_object() && v.contains("payload") ? v["payload"] : none;

  const auto message_of = [](const json& obj) {
    return first_text(obj, {"error_message", "ErrorMessage", "message", "Message"});
  };
  const auto code_of = [](const json& obj) { return first_text(obj, {"error_code", "ErrorCode", "code", "Code"}); };
  auto message = message_of(payload);
  auto code = code_of(payload);
  // The header is asked only when the payload gave neither part; the two are never mixed. A
  // payload with just the code "X1" gives "(X1)", even if the header has a message.
  if (!message && !code) {
    message = message_of(header);
    code = code_of(header);
  }
  if (message && code) return *message + " (" + *code + ")";
  if (message) return *message;
  if (code) return "(" + *code + ")";
  if (auto status_text = first_text(header, {"status_text"})) return *status_text;
  if (header.is_object() && header.contains("status")) {
    // dump keeps JSON form: the number 7 gives "status 7", the string "7" keeps its quotes.
    return "status " + header["status"].dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return truncate(frame);
}

std::optional<std::string> authorization_value(const std::string& scheme, const std::string& token) {
  std::string value = scheme + " " + token;
  // Tab and bytes from 0x80 up pass. A line break would end the header early, so it voids the
  // whole value.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return std::nullopt;
  }
  return value;
}

}  // namespace orvelle::stream
