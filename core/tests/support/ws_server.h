// A WebSocket server on 127.0.0.1 for tests, running on its own thread.
//
// It accepts (or refuses) connections, checks and records the handshake request, records every
// message and pong it receives, answers text messages through a script, and on cue sends text
// frames or raw bytes (any frame, well-formed or not), closes a connection normally or resets it.
// Connections are numbered from 0 in the order of their TCP accept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::test {

using namespace std::chrono_literals;

struct WsMessage {
  bool text = false;
  std::string data;
};

struct WsConnectionRecord {
  bool upgraded = false;                       // the WebSocket handshake was answered with 101
  std::string target;                          // request path and query
  std::map<std::string, std::string> headers;  // request headers, names in lower case
  std::optional<std::string> authorization;    // the Authorization header, if sent
  std::vector<WsMessage> messages;             // in order of arrival
  bool ended = false;                          // the connection is over
  std::chrono::steady_clock::time_point accepted_at;
  std::string sni;                       // TLS server name sent by the client
  std::vector<std::string> pongs;        // payloads of the client's pongs
  std::optional<uint16_t> client_close;  // the client's close frame: its code (0: none)
};

class WsTestServer {
 public:
  enum class Mode {
    Accept,  // WebSocket handshake answered
    Refuse,  // TCP accepted and closed at once, before any handshake
    Reject,  // the handshake answered with HTTP 403
    Hang,    // TCP accepted, then nothing: no TLS, no handshake answer
  };

  struct Options {
    // TLS (wss://) with this certificate and key (PEM); plain TCP when empty.
    std::string cert_pem;
    std::string key_pem;
    // When set, a handshake whose Authorization differs (or is absent) is answered with 401.
    std::optional<std::string> require_authorization;
    // Fields set on the 101 answer after the server's own (an empty value removes the field).
    std::vector<std::pair<std::string, std::string>> upgrade_fields;
    // A text frame sent right behind the 101 answer, in the same TCP segment.
    std::optional<std::string> greeting;
    // After the upgrade nothing is read: no message is recorded, no close or ping answered.
    bool deaf = false;
    // SO_RCVBUF of the accepted sockets when not 0: bounds what a client can have in flight.
    int receive_buffer_bytes = 0;
  };

  // Replies to a text message of connection `conn`; runs on the server's thread.
  using TextScript = std::function<std::vector<std::string>(size_t conn, const std::string& text)>;

  WsTestServer();
  explicit WsTestServer(Options opts);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" (or wss:// with TLS).
  std::string url(const std::string& path = "/") const;

  void set_mode(Mode m);
  void on_text(TextScript script);
  // Called on the server's thread for every binary message, as it arrives.
  void on_binary(std::function<void(size_t conn, const std::string& data)> hook);

  size_t connection_count() const;
  WsConnectionRecord record(size_t conn) const;
  std::vector<WsConnectionRecord> records() const;

  // Every binary message of every connection, in order of connections then arrival.
  std::vector<std::string> binary_messages() const;

  // Cues for connection `conn` (ignored once it is over).
  void send_text(size_t conn, std::string text);
  // Bytes written as they are, after what was cued before; ws_frames.h builds frames.
  void send_raw(size_t conn, std::string bytes);
  void close(size_t conn);  // a normal close handshake
  // The TCP connection reset (SO_LINGER 0); returns once it is done, so bytes the client sends
  // afterwards meet the reset instead of vanishing in the server's receive buffer.
  void reset(size_t conn);
  // Connection `conn` is reset as soon as its `n`-th binary message has been recorded; what
  // the client sent behind it is lost, and its later sends fail.
  void reset_after(size_t conn, size_t n);

  // Polls `pred` (under no lock of the server) until it holds; false on time-out.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelle::test
