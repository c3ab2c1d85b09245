/*
 * Answers a client's text frames and collects what is wrong with them. The server hands each frame
 * to on_text, which checks the first as run-task, stores its task id by connection and later holds
 * finish-task against that id; the send functions look the id up too. Faults seen on arrival are
 * stored, and problems() adds those that need the whole record of a connection. One non-recursive
 * mutex guards the stored faults, ids, finish flag and refusal, so helpers that lock it must be
 * called before on_text takes it.
 */
#include "qwen/mock/qwen_mock.h"

#include <algorithm>

namespace orvelle::test::qwen {

namespace {

constexpr const char* kPath = "/api-ws/v1/inference";

// Without a key the server demands nothing; a header sent anyway is then reported by problems().
WsTestServer::Options options_for(const std::optional<std::string>& key) {
  WsTestServer::Options o;
  if (key) o.require_authorization = "Bearer " + *key;
  return o;
}

// Exactly 3200 zero bytes. A zero block of another size, or one non-zero byte, makes it audio; a
// silent audio block of this very size is taken for a keep-alive.
bool is_keepalive(const std::string& m) {
  return m.size() == 3200 && std::all_of(m.begin(), m.end(), [](char c) { return c == 0; });
}

// 32 lowercase hex digits: a UUID written with dashes has 36 characters and fails, as do capital
// letters.
bool is_task_id(const json& v) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

json event_header(const std::string& task_id, const std::string& event) {
  return {{"attributes", json::object()}, {"event", event}, {"task_id", task_id}};
}

std::string dump(const json& j) { return j.dump(-1, ' ', false); }

// The member `key` of `j` when both exist as they should; else null or empty.
json at(const json& j, const char* key) { return j.is_object() && j.contains(key) ? j[key] : json(); }
// A missing member and one of the wrong type both give an empty string, so the checks can compare
// at once without an exception on malformed frames.
std::string str_at(const json& j, const char* key) {
  const json v = at(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

// server_ takes its options from api_key_, which works because api_key_ is declared first. The
// handler is set in the body, when the mutex and the lists it uses, declared after server_, exist.
QwenMock::QwenMock(std::optional<std::string> api_key) : api_key_(std::move(api_key)), server_(options_for(api_key_)) {
  server_.on_text([this](size_t conn, const std::string& text) { return on_text(conn, text); });
}

// The query is appended as it is, so it must bring its own "?".
std::string QwenMock::url(const std::string& query) const { return server_.url(kPath + query); }

void QwenMock::finish_on_request(bool on) {
  std::lock_guard lock(mu_);
  finish_on_request_ = on;
}

void QwenMock::refuse_tasks(std::optional<std::pair<std::string, std::string>> code_and_message) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(code_and_message);
}

std::string QwenMock::started_event(const std::string& task_id) {
  return dump({{"header", event_header(task_id, "task-started")}, {"payload", json::object()}});
}

// An unfinished sentence has a null end_time and a finished one 920; the times are fixed and do
// not follow the audio.
std::string QwenMock::result_event(const std::string& task_id, const std::string& text, bool sentence_end) {
  return dump({{"header", event_header(task_id, "result-generated")},
               {"payload",
                {{"output",
                  {{"sentence",
                    {{"begin_time", 170},
                     {"end_time", sentence_end ? json(920) : json()},
                     {"text", text},
                     {"sentence_end", sentence_end}}}}},
                 {"usage", nullptr}}}});
}

std::string QwenMock::finished_event(const std::string& task_id) {
  return dump({{"header", event_header(task_id, "task-finished")}, {"payload", {{"output", json::object()}}}});
}

std::string QwenMock::failed_event(const std::string& task_id, const std::string& code, const std::string& message) {
  json h = event_header(task_id, "task-failed");
  h["error_code"] = code;
  if (!message.empty()) h["error_message"] = message;
  return dump({{"header", h}, {"payload", json::object()}});
}

// Call it only after the connection's run-task was handled; before that task_id is empty and the
// event would carry an empty id.
void QwenMock::send_result(size_t conn, const std::string& text, bool sentence_end) {
  server_.send_text(conn, result_event(task_id(conn), text, sentence_end));
}

void QwenMock::send_failed(size_t conn, const std::string& code, const std::string& message) {
  server_.send_text(conn, failed_event(task_id(conn), code, message));
}

// Takes mu_ itself, so a caller already holding it would deadlock.
void QwenMock::problem(std::string p) {
  std::lock_guard lock(mu_);
  problems_.push_back(std::move(p));
}

void QwenMock::check_run_task(const std::string& where, const std::string& text, const json& f) {
  // Writing the parsed frame out again reproduces the text only if it was compact and sorted:
  // {"b":1, "a":2} comes back as {"a":2,"b":1} and is reported.
  if (dump(f) != text) problem(where + "run-task is not compact JSON with sorted keys: " + text);
  const json h = at(f, "header");
  const json p = at(f, "payload");
  // The size test catches extra members, and a missing header as well, since null has size 0.
  if (h.size() != 3 || str_at(h, "action") != "run-task" || str_at(h, "streaming") != "duplex" ||
      !is_task_id(at(h, "task_id")))
    problem(where + "run-task header: " + dump(h));
  const json params = at(p, "parameters");
  // Six members are allowed: the five compared here and `parameters`. With the size fixed, an
  // additional one is a fault even if the rest is right.
  const bool fixed = str_at(p, "function") == "recognition" && at(p, "input") == json::object() &&
                     at(p, "model").is_string() && str_at(p, "task") == "asr" && str_at(p, "task_group") == "audio" &&
                     p.size() == 6 && params.is_object();
  // Stops here because the parameter checks below need an object.
  if (!fixed) {
    problem(where + "run-task payload: " + dump(p));
    return;
  }
  // The integer test is not redundant: in nlohmann::json 16000.0 equals 16000, so the comparison
  // alone would accept a float.
  const bool params_ok = at(params, "disfluency_removal_enabled") == json(true) && str_at(params, "format") == "pcm" &&
                         at(params, "sample_rate").is_number_integer() && at(params, "sample_rate") == 16000;
  if (!params_ok) problem(where + "run-task parameters: " + dump(params));
  // Catches what the checks above do not ask about. The two optional parameters must be left out
  // when there is nothing to say, as an empty list or object is reported.
  for (const auto& [k, v] : params.items()) {
    const bool known = k == "disfluency_removal_enabled" || k == "format" || k == "sample_rate" ||
                       (k == "language_hints" && v.is_array() && !v.empty()) ||
                       (k == "vocabulary" && v.is_object() && !v.empty());
    if (!known) problem(where + "run-task parameter " + k + ": " + dump(v));
  }
}

std::vector<std::string> QwenMock::on_text(size_t conn, const std::string& text) {
  const auto messages = server_.record(conn).messages;  // this one included
  const std::string where = "connection " + std::to_string(conn) + ": ";
  // With exceptions off, bad JSON gives a discarded value, whose action reads as empty, so it ends
  // up as a reported problem and not as a throw inside the server's callback.
  const json f = json::parse(text, nullptr, false);
  const std::string action = str_at(at(f, "header"), "action");
  // Audio counts as a message too, so a run-task sent after audio is not the first and is reported
  // below as unexpected.
  if (messages.size() == 1) {
    if (action != "run-task") {
      problem(where + "first message is not run-task: " + text);
      return {};
    }
    check_run_task(where, text, f);
    const std::string id = str_at(f["header"], "task_id");
    // Locked only now, since check_run_task may call problem(), which takes the same mutex.
    std::lock_guard lock(mu_);
    // Connections may get here out of order: if connection 2 is first, the list grows to three and
    // 0 and 1 keep empty ids until their own run-task.
    if (task_ids_.size() <= conn) task_ids_.resize(conn + 1);
    // Stored before the refusal is looked at, so send_failed and the tests can find the id of a
    // refused task as well.
    task_ids_[conn] = id;
    if (refusal_) return {failed_event(id, refusal_->first, refusal_->second)};
    return {started_event(id)};
  }
  if (action != "finish-task") {
    problem(where + "unexpected text message: " + text);
    return {};
  }
  const std::string id = task_id(conn);
  // The expected frame is built with the stored id and compared as text, so a wrong id, an extra
  // member or a stray space is reported. The frame is still answered, which lets the client finish
  // its session.
  const json want = {{"header", {{"action", "finish-task"}, {"streaming", "duplex"}, {"task_id", id}}},
                     {"payload", {{"input", json::object()}}}};
  if (text != dump(want)) problem(where + "finish-task: " + text);
  std::lock_guard lock(mu_);
  if (finish_on_request_) return {finished_event(id)};
  return {};
}

std::vector<std::string> QwenMock::texts(size_t conn) const {
  std::vector<std::string> out;
  for (const auto& m : server_.record(conn).messages) {
    if (m.text) out.push_back(m.data);
  }
  return out;
}

std::vector<std::string> QwenMock::audio(size_t conn) const {
  std::vector<std::string> out;
  for (const auto& m : server_.record(conn).messages) {
    if (!m.text && !is_keepalive(m.data)) out.push_back(m.data);
  }
  return out;
}

std::string QwenMock::task_id(size_t conn) const {
  std::lock_guard lock(mu_);
  return conn < task_ids_.size() ? task_ids_[conn] : std::string();
}

std::vector<std::string> QwenMock::problems() const {
  std::vector<std::string> out;
  {
    // Held only for the copy; the rest works on the server's own records.
    std::lock_guard lock(mu_);
    out = problems_;
  }
  const auto records = server_.records();
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const std::string where = "connection " + std::to_string(i) + ": ";
    if (!r.upgraded) {
      out.push_back(where + "refused (Authorization " + r.authorization.value_or("absent") + ")");
      // A refused handshake is reported once, and the checks of a session do not apply to it.
      continue;
    }
    // Accepts the bare path or the path followed by "?"; a longer path that merely begins the same
    // is reported.
    if (r.target != kPath && r.target.rfind(std::string(kPath) + "?", 0) != 0)
      out.push_back(where + "target " + r.target);
    if (!api_key_ && r.authorization) out.push_back(where + "an Authorization header was sent");
    if (!r.messages.empty() && !r.messages.front().text) out.push_back(where + "audio before run-task");
    // Finds the first text holding the quoted word. Anything after it is a fault, a keep-alive
    // included, because the client is expected to be silent once it has asked to finish.
    const auto finish = std::find_if(r.messages.begin(), r.messages.end(), [](const WsMessage& m) {
      return m.text && m.data.find("\"finish-task\"") != std::string::npos;
    });
    if (finish != r.messages.end() && std::next(finish) != r.messages.end())
      out.push_back(where + "messages after finish-task");
  }
  return out;
}

}  // namespace orvelle::test::qwen
