// The WebSocket wire format (RFC 6455) as a client speaks it: frames it sends, the messages it
// assembles from the server's frames, and the handshake's accept key. No I/O here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::net::ws {

enum class Opcode : uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

using MaskKey = std::array<uint8_t, 4>;

// Close status codes the client sends when it fails a connection.
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseTooBig = 1009;

inline constexpr size_t kMaxControlPayload = 125;

// One frame's header as it stands on the wire.
struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;  // the three reserved bits, RSV1 highest
  uint8_t opcode = 0;
  bool masked = false;
  MaskKey mask{};
  uint64_t length = 0;      // payload bytes
  size_t header_bytes = 0;  // 2 to 14
};

struct HeaderParse {
  enum class Status { Incomplete, Ok, Error };
  Status status = Status::Incomplete;
  FrameHeader header;
  std::string error;  // Status::Error: what is wrong
};

// Reads the header at the start of `bytes`. Rejects what no peer may send: reserved bits
// (no extension is ever negotiated), unknown opcodes and lengths not in their shortest form or
// with the top bit set. Role rules (masking, control frame limits) are the Decoder's.
HeaderParse parse_header(std::span<const uint8_t> bytes);

// XORs `data` (a whole payload) with the key.
void apply_mask(std::span<uint8_t> data, const MaskKey& key);

// Mask keys for a connection's frames, taken from `fill` (a secure source) 64 at a time rather
// than with a call of their own per frame. A failed fill gives no key; the next call tries again.
class MaskKeys {
 public:
  using Fill = bool (*)(std::span<uint8_t>);
  explicit MaskKeys(Fill fill) : fill_(fill) {}
  bool next(MaskKey& key);

 private:
  Fill fill_;
  std::array<uint8_t, 256> bytes_{};
  size_t used_ = bytes_.size();
};

// One complete client frame (FIN set, masked with `key`) carrying `payload`.
std::vector<uint8_t> encode_client_frame(Opcode op, std::span<const uint8_t> payload, const MaskKey& key);

// What the server's next frames amount to.
struct Event {
  enum class Kind {
    More,    // no complete event yet: read more bytes
    Text,    // data: the message's bytes as sent (not checked for UTF-8)
    Binary,  // data: the message's bytes
    Ping,    // data: the payload, to be echoed in a pong
    Pong,
    Close,  // code: the status code the server gave (0: none); data: the reason
    Error,  // data: what is wrong; code: the status code to close with
  };
  Kind kind = Kind::More;
  std::string data;
  uint16_t code = 0;
};

// Assembles the server's frames into messages and control events. Fragments of a message are
// joined; control frames may come between them. A message of more than `max_message_bytes`
// fails as soon as a frame header shows it, before its payload is read. After an Error the
// decoder is of no further use.
class Decoder {
 public:
  explicit Decoder(size_t max_message_bytes) : max_(max_message_bytes) {}

  // Decodes from the front of `bytes`; `consumed` tells how many bytes the caller may drop
  // (they may be fewer than all of them, also when an event is returned).
  Event next(std::span<const uint8_t> bytes, size_t& consumed);

 private:
  size_t max_;
  bool in_message_ = false;  // fragments of a message have come, its last not yet
  bool text_ = false;
  std::string message_;
};

// The Sec-WebSocket-Accept value a server must answer to the request key `key`.
std::string accept_key(std::string_view key);

// Standard base64 with padding.
std::string base64(std::span<const uint8_t> bytes);

}  // namespace orvelle::net::ws
