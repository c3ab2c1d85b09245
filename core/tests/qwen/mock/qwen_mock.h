// A Qwen recognition WebSocket (DashScope inference) on 127.0.0.1 for tests, on top of the
// loopback WebSocket test server. It checks the bearer key of every handshake, that each
// connection begins with a well-formed "run-task" frame (compact, sorted keys, the fixed
// members) and that a "finish-task" frame carries the same task id; it records the audio and
// answers as the service does: "task-started" after run-task and, unless told otherwise,
// "task-finished" after finish-task. Results and failures are sent on cue.
//
// Thread-safe: the server runs on its own thread while the test reads the records.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ws_server.h"

namespace orvelle::test::qwen {

using json = nlohmann::json;

class QwenMock {
 public:
  // `api_key`: the key each handshake must carry as "Bearer <key>"; none: no Authorization.
  explicit QwenMock(std::optional<std::string> api_key);

  std::string url(const std::string& query = "") const;
  WsTestServer& server() { return server_; }

  // Whether finish-task is answered with task-finished (the default).
  void finish_on_request(bool on);
  // Every later run-task is answered with task-failed (an empty message leaves its member out),
  // as the service refuses a wrong key; none: answered with task-started again.
  void refuse_tasks(std::optional<std::pair<std::string, std::string>> code_and_message);

  // The texts and the non-keep-alive audio of connection `conn`, in order.
  std::vector<std::string> texts(size_t conn) const;
  std::vector<std::string> audio(size_t conn) const;
  // The task id of connection `conn`'s run-task frame; empty before it arrived.
  std::string task_id(size_t conn) const;
  // Every way the client's traffic differs from a correct session.
  std::vector<std::string> problems() const;

  void send_result(size_t conn, const std::string& text, bool sentence_end);
  void send_failed(size_t conn, const std::string& code, const std::string& message);

  static std::string started_event(const std::string& task_id);
  static std::string result_event(const std::string& task_id, const std::string& text, bool sentence_end);
  static std::string finished_event(const std::string& task_id);
  // Without the "error_message" member when `message` is empty.
  static std::string failed_event(const std::string& task_id, const std::string& code, const std::string& message);

 private:
  std::vector<std::string> on_text(size_t conn, const std::string& text);
  void check_run_task(const std::string& where, const std::string& text, const json& frame);
  void problem(std::string p);

  std::optional<std::string> api_key_;
  WsTestServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> problems_;
  std::vector<std::string> task_ids_;  // by connection
  bool finish_on_request_ = true;
  std::optional<std::pair<std::string, std::string>> refusal_;
};

}  // namespace orvelle::test::qwen
