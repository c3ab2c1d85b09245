// The Tingwu meeting WebSocket on 127.0.0.1 for tests, on top of the loopback WebSocket test
// server. It checks what a meeting stream must send (no Authorization, the start frame first
// on every connection, binary audio, at most the stop frame after it), records the audio, and
// answers as the service does: "TranscriptionStarted" after the start frame and, unless told
// otherwise, "TranscriptionCompleted" after the stop frame. Result frames, "TaskFailed" and
// closes are sent on cue.
//
// Thread-safe: the server runs on its own thread while the test reads the records.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/ws_server.h"

namespace orvelle::test::tingwu {

class MeetingMock {
 public:
  // `start_frame`: the exact text each connection must send first.
  explicit MeetingMock(std::string start_frame);

  // The meeting join URL to hand to the OpenAPI mock.
  std::string url() const;
  WsTestServer& server() { return server_; }

  // Whether the stop frame is answered with "TranscriptionCompleted" (the default).
  void complete_on_stop(bool on);

  // Frames as the service writes them, sent to connection `conn`.
  void send_sentence(size_t conn, int index, const std::string& text, bool final = true);
  void send_task_failed(size_t conn, int status, const std::string& status_text);
  void send_completed(size_t conn);

  // Every binary message of connection `conn` that is not a keep-alive, in order.
  std::vector<std::string> audio(size_t conn) const;
  // The text messages of connection `conn`.
  std::vector<std::string> texts(size_t conn) const;
  bool stop_frame_seen(size_t conn) const;
  // Every way the client's traffic differs from a correct meeting stream.
  std::vector<std::string> problems() const;

  // What connection `conn` is told after its start frame.
  static std::string started_frame(size_t conn);
  static std::string sentence_frame(int index, const std::string& text, bool final);
  static std::string task_failed_frame(int status, const std::string& status_text);
  static std::string completed_frame();

 private:
  std::vector<std::string> on_text(size_t conn, const std::string& text);
  void problem(std::string p);

  std::string start_frame_;
  WsTestServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> problems_;
  bool complete_on_stop_ = true;
};

}  // namespace orvelle::test::tingwu
