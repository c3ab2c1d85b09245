/*
 * Plays the service's side of a meeting stream and judges the client's. The server hands each text
 * message to on_text(), which checks it against the protocol and returns the frames to answer
 * with; the send functions push the same kinds of frames when a test asks. Messages are kept by
 * the server, not here, so audio(), texts() and problems() work them out anew from its records.
 * The mutex guards just the list of problems noted on arrival and the switch for answering a stop.
 */
#include "tingwu/mock/meeting_mock.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orvelle::test::tingwu {

namespace {

using json = nlohmann::json;

// The query is part of the comparison in problems(), so a client that drops it is reported.
constexpr const char* kPath = "/ws/v1?mc=mock-meeting";
// Written out here instead of taken from the client, so a changed stop frame in the client shows
// up as an unexpected message.
constexpr const char* kStopFrame =
    R"({"header":{"name":"StopTranscription","namespace":"SpeechTranscriber"},"payload":{}})";

// Exactly 3200 bytes, all zero. Real audio of that size and pure silence would look the same and
// vanish from audio(), so test chunks need a non-zero byte or another length.
bool is_keepalive(const std::string& m) {
  return m.size() == 3200 && std::all_of(m.begin(), m.end(), [](char c) { return c == 0; });
}

json header(const std::string& name, int status, const std::string& status_text) {
  return {{"message_id", "m-" + name},
          {"name", name},
          {"namespace", name == "TaskFailed" ? "Default" : "SpeechTranscriber"},
          {"status", status},
          {"status_text", status_text},
          {"task_id", "mock-meeting"}};
}

}  // namespace

MeetingMock::MeetingMock(std::string start_frame) : start_frame_(std::move(start_frame)) {
  server_.on_text([this](size_t conn, const std::string& text) { return on_text(conn, text); });
}

std::string MeetingMock::url() const { return server_.url(kPath); }

void MeetingMock::complete_on_stop(bool on) {
  std::lock_guard lock(mu_);
  complete_on_stop_ = on;
}

std::string MeetingMock::started_frame(size_t conn) {
  return json{{"header", header("TranscriptionStarted", 20000000, "Gateway:SUCCESS:Success.")},
              {"payload", {{"session_id", "s-" + std::to_string(conn)}}}}
      .dump();
}

std::string MeetingMock::sentence_frame(int index, const std::string& text, bool final) {
  return json{
      {"header", header(final ? "SentenceEnd" : "TranscriptionResultChanged", 20000000, "Gateway:SUCCESS:Success.")},
      {"payload", {{"index", index}, {"time", 1820 * index}, {"result", text}, {"confidence", 0.93}}}}
      .dump(-1, ' ', false);
}

std::string MeetingMock::task_failed_frame(int status, const std::string& status_text) {
  return json{{"header", header("TaskFailed", status, status_text)}}.dump(-1, ' ', false);
}

std::string MeetingMock::completed_frame() {
  return json{{"header", header("TranscriptionCompleted", 20000000, "Gateway:SUCCESS:Success.")},
              {"payload", json::object()}}
      .dump();
}

void MeetingMock::send_sentence(size_t conn, int index, const std::string& text, bool final) {
  server_.send_text(conn, sentence_frame(index, text, final));
}

void MeetingMock::send_task_failed(size_t conn, int status, const std::string& status_text) {
  server_.send_text(conn, task_failed_frame(status, status_text));
}

void MeetingMock::send_completed(size_t conn) { server_.send_text(conn, completed_frame()); }

void MeetingMock::problem(std::string p) {
  // Takes the lock itself, and std::mutex is not recursive, so callers must not hold it.
  std::lock_guard lock(mu_);
  problems_.push_back(std::move(p));
}

// The returned texts are the answer to the client; an empty list means silence. A wrong message is
// noted and left unanswered, so a test may see a timeout first and find the reason in problems().
std::vector<std::string> MeetingMock::on_text(size_t conn, const std::string& text) {
  const auto messages = server_.record(conn).messages;  // this one included
  const std::string where = "connection " + std::to_string(conn) + ": ";
  // The count includes binary messages. If audio came first, the start frame is message 2, falls
  // through to the stop check and is reported as unexpected.
  if (messages.size() == 1) {
    if (text != start_frame_) {
      problem(where + "first message is not the start frame: " + text);
      return {};
    }
    return {started_frame(conn)};
  }
  if (text != kStopFrame) {
    problem(where + "unexpected text message: " + text);
    return {};
  }
  // Locked this late because problem() above takes the same mutex.
  std::lock_guard lock(mu_);
  if (complete_on_stop_) return {completed_frame()};
  return {};
}

std::vector<std::string> MeetingMock::audio(size_t conn) const {
  std::vector<std::string> out;
  for (const auto& m : server_.record(conn).messages) {
    if (!m.text && !is_keepalive(m.data)) out.push_back(m.data);
  }
  return out;
}

std::vector<std::string> MeetingMock::texts(size_t conn) const {
  std::vector<std::string> out;
  for (const auto& m : server_.record(conn).messages) {
    if (m.text) out.push_back(m.data);
  }
  return out;
}

bool MeetingMock::stop_frame_seen(size_t conn) const {
  const auto t = texts(conn);
  return std::find(t.begin(), t.end(), kStopFrame) != t.end();
}

std::vector<std::string> MeetingMock::problems() const {
  std::vector<std::string> out;
  {
    // Held just for the copy; the checks below work on the server's records.
    std::lock_guard lock(mu_);
    out = problems_;
  }
  const auto records = server_.records();
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const std::string where = "connection " + std::to_string(i) + ": ";
    // A connection that was refused or never answered has sent no stream to judge, so tests with
    // such a server still expect an empty list.
    if (!r.upgraded) continue;
    if (r.target != kPath) out.push_back(where + "target " + r.target);
    if (r.authorization) out.push_back(where + "an Authorization header was sent");
    // on_text() sees text messages alone, so a stream that opens with audio has to be caught here.
    // A connection without messages is no problem.
    if (!r.messages.empty() && !r.messages.front().text) out.push_back(where + "audio before the start frame");
    const auto stop = std::find_if(r.messages.begin(), r.messages.end(),
                                   [](const WsMessage& m) { return m.text && m.data == kStopFrame; });
    // Whatever follows the first stop frame counts, be it audio, a keep-alive or a second stop
    // frame.
    if (stop != r.messages.end() && std::next(stop) != r.messages.end())
      out.push_back(where + "messages after the stop frame");
  }
  return out;
}

}  // namespace orvelle::test::tingwu
