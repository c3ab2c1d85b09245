/*
 * Turns bytes received from a WebSocket server into events, and outgoing payloads into masked
 * client frames, without doing any I/O. Decoder::next parses the header at the front of the
 * caller's unread bytes, checks it against the message in progress, and only then takes the
 * payload. The decoder keeps joined fragments but no partial frame, so the caller must drop
 * `consumed` bytes after each call and pass the rest again with more appended. For sending, a key
 * from MaskKeys goes into encode_client_frame. base64 and accept_key serve the opening handshake.
 */
#include "net/ws_protocol.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace orvelle::net::ws {

namespace {

bool is_control(uint8_t opcode) { return (opcode & 0x8) != 0; }

bool is_known(uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

Event error(std::string what, uint16_t code = kCloseProtocolError) {
  return {Event::Kind::Error, std::move(what), code};
}

}  // namespace

HeaderParse parse_header(std::span<const uint8_t> b) {
  HeaderParse out;
  if (b.size() < 2) return out;
  FrameHeader& h = out.header;
  h.fin = (b[0] & 0x80) != 0;
  h.rsv = (b[0] >> 4) & 0x7;
  h.opcode = b[0] & 0x0F;
  h.masked = (b[1] & 0x80) != 0;
  const uint8_t len7 = b[1] & 0x7F;
  size_t at = 2;
  const size_t ext = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  // The second byte alone fixes the header size: a masked frame with len7 126 has 2 + 2 + 4 = 8
  // bytes.
  h.header_bytes = at + ext + (h.masked ? 4 : 0);
  auto fail = [&](std::string what) {
    out.status = HeaderParse::Status::Error;
    out.error = std::move(what);
    return out;
  };
  // Judge what the first two bytes show before waiting for the rest of the header.
  if (h.rsv != 0) return fail("reserved bits set");
  if (!is_known(h.opcode)) return fail("unknown opcode " + std::to_string(h.opcode));
  if (b.size() < h.header_bytes) return out;
  if (ext == 0) {
    h.length = len7;
  } else {
    uint64_t n = 0;
    for (size_t k = 0; k < ext; ++k) n = (n << 8) | b[at + k];
    at += ext;
    // A length that fits a smaller form is refused, such as 125 in two bytes or 65535 in eight.
    if (ext == 2 && n < 126) return fail("frame length not in its shortest form");
    if (ext == 8 && n < 0x10000) return fail("frame length not in its shortest form");
    if (ext == 8 && (n >> 63) != 0) return fail("frame length too large");
    h.length = n;
  }
  if (h.masked) {
    for (size_t k = 0; k < 4; ++k) h.mask[k] = b[at + k];
  }
  out.status = HeaderParse::Status::Ok;
  return out;
}

void apply_mask(std::span<uint8_t> data, const MaskKey& key) {
  // The key repeats every four bytes counted from the start of `data`, so the span must begin at
  // the first payload byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i & 3];
}

bool MaskKeys::next(MaskKey& key) {
  // Keys are cut from a block of random bytes, refilled when less than one key is left. A failed
  // refill leaves `used_` alone, so the next call tries again.
  if (used_ + key.size() > bytes_.size()) {
    if (!fill_(bytes_)) return false;
    used_ = 0;
  }
  std::memcpy(key.data(), bytes_.data() + used_, key.size());
  used_ += key.size();
  return true;
}

std::vector<uint8_t> encode_client_frame(Opcode op, std::span<const uint8_t> payload, const MaskKey& key) {
  std::vector<uint8_t> out;
  // The largest header is 2 + 8 + 4 = 14 bytes, so the inserts never reallocate.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<uint8_t>(0x80 | static_cast<uint8_t>(op)));
  const uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    // A payload of 300 bytes gives 0xFE, 0x01, 0x2C; the high bit marks the frame as masked.
    out.push_back(0x80 | 126);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  }
  out.insert(out.end(), key.begin(), key.end());
  const size_t start = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  apply_mask(std::span(out).subspan(start), key);
  return out;
}

Event Decoder::next(std::span<const uint8_t> bytes, size_t& consumed) {
  consumed = 0;
  for (;;) {
    const auto rest = bytes.subspan(consumed);
    const HeaderParse p = parse_header(rest);
    if (p.status == HeaderParse::Status::Error) return error(p.error);
    // `consumed` may be above zero here, covering fragments already added to `message_` in this
    // call.
    if (p.status == HeaderParse::Status::Incomplete) return {};
    const FrameHeader& h = p.header;
    if (h.masked) return error("masked frame from the server");
    const bool control = is_control(h.opcode);
    if (control) {
      if (!h.fin) return error("fragmented control frame");
      if (h.length > kMaxControlPayload) return error("control frame too long");
    } else {
      const bool continuation = h.opcode == static_cast<uint8_t>(Opcode::Continuation);
      if (continuation && !in_message_) return error("continuation frame without a message");
      if (!continuation && in_message_) return error("new message inside a fragmented message");
      // Subtracting avoids overflow: with a limit of 100 and 60 bytes held, a length of 50 fails
      // because 60 > 50. The header alone decides, before the payload is buffered.
      if (h.length > max_ || message_.size() > max_ - h.length) return error("message too big", kCloseTooBig);
    }
    // The whole header is present by now, so the subtraction cannot wrap. This frame stays
    // unconsumed and is parsed again next time.
    if (rest.size() - h.header_bytes < h.length) return {};

    const auto payload = rest.subspan(h.header_bytes, static_cast<size_t>(h.length));
    consumed += h.header_bytes + payload.size();
    const std::string_view data(reinterpret_cast<const char*>(payload.data()), payload.size());
    switch (static_cast<Opcode>(h.opcode)) {
      case Opcode::Ping:
        return {Event::Kind::Ping, std::string(data)};
      case Opcode::Pong:
        return {Event::Kind::Pong, std::string(data)};
      case Opcode::Close: {
        if (data.size() == 1) return error("close frame with a one-byte payload");
        Event e{Event::Kind::Close};
        if (data.size() >= 2) {
          e.code = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
          e.data = std::string(data.substr(2));
        }
        return e;
      }
      default:
        break;
    }
    // Only the first fragment tells text from binary; continuations carry their own opcode.
    if (!in_message_) text_ = h.opcode == static_cast<uint8_t>(Opcode::Text);
    message_.append(data);
    in_message_ = !h.fin;
    if (h.fin) {
      Event e{text_ ? Event::Kind::Text : Event::Kind::Binary, std::move(message_)};
      // A moved-from string has unspecified contents, and the size check relies on an empty start.
      message_.clear();
      return e;
    }
  }
}

std::string base64(std::span<const uint8_t> bytes) {
  // Each started group of three bytes gives four characters: 16 bytes give 24. The terminating NUL
  // that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Hashes the key as its base64 text, not decoded; the 20-byte digest gives 28 characters.
std::string accept_key(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += kGuid;
  std::array<uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return base64(digest);
}

}  // namespace orvelle::net::ws
