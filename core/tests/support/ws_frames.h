// WebSocket frames written byte by byte, the way a server (or a misbehaving one) puts them on
// the wire; kept apart from the client's own codec so tests do not check it against itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::test {

inline constexpr uint8_t kFin = 0x80;
inline constexpr uint8_t kOpCont = 0x0, kOpText = 0x1, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xA;

// One frame: `head` is its first byte (FIN, reserved bits, opcode); the length takes its
// shortest form; with `mask` the payload is masked.
inline std::string ws_frame(uint8_t head, std::string_view payload,
                            std::optional<std::array<uint8_t, 4>> mask = std::nullopt) {
  std::string out(1, static_cast<char>(head));
  const uint8_t m = mask ? 0x80 : 0x00;
  const uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(m | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(m | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  std::string body(payload);
  if (mask) {
    out.append(reinterpret_cast<const char*>(mask->data()), 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ (*mask)[i % 4]);
  }
  return out + body;
}

// The payload of a close frame with `code` and `reason`.
inline std::string close_body(uint16_t code, std::string_view reason = {}) {
  std::string out{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return out.append(reason);
}

}  // namespace orvelle::test
