// The client's frame codec: what it writes, what it makes of the server's frames, what it refuses.
#include "net/ws_protocol.h"

#include <gtest/gtest.h>

#include "support/ws_frames.h"

namespace orvelle::net::ws {
namespace {

using test::kFin;
using test::ws_frame;

// The tests run the frame codec on byte strings, with no socket involved. For writing,
// encode_client_frame is compared with expected hex and read back through parse_header. For
// reading, a Decoder gets a span and reports in `used` how many bytes it took; the caller must
// drop those before the next call, and a More event asks for further input. A Decoder remembers an
// unfinished message between calls, so each case starts with a new one. Errors arrive as events
// that carry a text and a close code.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Two digits per byte, high half first, so 0x0A gives "0a" and string offsets are twice the byte
// offsets.
std::string hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every event `input` decodes to, fed whole; the bytes left over go into `rest`.
std::vector<Event> decode_all(Decoder& d, std::string_view input, size_t* rest = nullptr) {
  // The loop stops at the first More, so it relies on next() carrying on past a non-final fragment
  // by itself while further frames are in the span.
  std::vector<Event> out;
  auto in = bytes(input);
  size_t at = 0;
  for (;;) {
    size_t used = 0;
    Event e = d.next(std::span(in).subspan(at), used);
    // The count is added before the kind is examined, so bytes taken by a call that still ends in
    // More are not reported as left over.
    at += used;
    if (e.kind == Event::Kind::More) break;
    out.push_back(std::move(e));
    // The error is kept as the last event and decoding stops there, which lets the tests look for
    // it at the back of the list.
    if (out.back().kind == Event::Kind::Error) break;
  }
  if (rest) *rest = in.size() - at;
  return out;
}

// Traced: 0x81 is the final flag plus opcode 1, 0x85 the mask bit plus length 5, then come the
// four key bytes. 'H' is 0x48, and 0x48 ^ 0x37 = 0x7f. The fifth letter uses the first key byte
// again: 0x6f ^ 0x37 = 0x58.
TEST(WsProtocol, TheRfcMaskedHelloIsWrittenByteForByte) {
  const MaskKey key{0x37, 0xfa, 0x21, 0x3d};
  EXPECT_EQ(hex(encode_client_frame(Opcode::Text, bytes("Hello"), key)), "818537fa213d7f9f4d5158");
  // A masked ping of the same text, and an empty close.
  EXPECT_EQ(hex(encode_client_frame(Opcode::Ping, bytes("Hello"), key)), "898537fa213d7f9f4d5158");
  // Even an empty payload has the mask bit set and the key present: 0x80 is the mask bit with
  // length 0.
  EXPECT_EQ(hex(encode_client_frame(Opcode::Close, {}, key)), "888037fa213d");
}

TEST(WsProtocol, ClientFramesCarryEveryLengthInItsShortestFormMasked) {
  struct Case {
    size_t length;
    std::string header;  // before the mask key
  };
  // The lengths sit on both sides of each change of form. Up to 125 the length is in the second
  // byte; 126 to 65535 use the marker 126 (0xfe with the mask bit) and two bytes; from 65536 on
  // the marker is 127 (0xff) with eight bytes, the highest first.
  const Case cases[] = {
      {0, "8280"}, {125, "82fd"}, {126, "82fe007e"}, {65535, "82feffff"}, {65536, "82ff0000000000010000"},
  };
  const MaskKey key{0xA1, 0x00, 0xFF, 0x5C};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> payload(c.length);
    // Neighbouring bytes differ (3, 10, 17, 24 and so on), so a key applied from the wrong
    // position would not go unnoticed.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto frame = encode_client_frame(Opcode::Binary, payload, key);
    // Two hex digits make one byte. For length 126 the header "82fe007e" is 4 bytes, and the frame
    // is 4 + 4 + 126 = 134.
    const size_t head = c.header.size() / 2;
    ASSERT_EQ(frame.size(), head + 4 + c.length);
    EXPECT_EQ(hex(std::span(frame).first(head)), c.header);
    EXPECT_EQ(hex(std::span(frame).subspan(head, 4)), "a100ff5c");
    std::vector<uint8_t> body(frame.begin() + static_cast<ptrdiff_t>(head + 4), frame.end());
    // Masking cannot change an empty payload, so the zero-length case is left out.
    if (c.length >= 4) {
      EXPECT_NE(body, payload);  // really masked
    }
    // Masking is an XOR, so applying the same key a second time restores the payload.
    apply_mask(body, key);
    EXPECT_EQ(body, payload);

    // parse_header accepts a masked frame, which is what makes this round trip possible; refusing
    // masked frames from a server is left to the Decoder.
    const HeaderParse p = parse_header(frame);
    ASSERT_EQ(p.status, HeaderParse::Status::Ok) << p.error;
    EXPECT_TRUE(p.header.fin);
    EXPECT_TRUE(p.header.masked);
    EXPECT_EQ(p.header.mask, key);
    EXPECT_EQ(p.header.length, c.length);
    EXPECT_EQ(p.header.header_bytes, head + 4);
  }
}

// A source that counts its calls and fills with a running byte counter, failing on request.
struct CountingFill {
  // The state is static because fill is a static function with no object of its own. It therefore
  // outlives a test and has to be reset at the start of one.
  static inline int calls = 0;
  static inline bool fail = false;
  static inline uint8_t next = 0;
  static bool fill(std::span<uint8_t> out) {
    ++calls;
    // A failed call is counted but writes no bytes and does not advance the counter.
    if (fail) return false;
    for (uint8_t& b : out) b = next++;
    return true;
  }
};

// At 4 bytes a key, 64 keys take 256 bytes, so 130 keys need three fills: two whole ones and the
// start of a third.
TEST(WsProtocol, MaskKeysAreFreshBytesOfTheSourceFetchedSixtyFourAtATime) {
  CountingFill::calls = 0;
  CountingFill::next = 0;
  CountingFill::fail = false;
  MaskKeys keys(&CountingFill::fill);
  // 130 keys: the source's bytes in order, each used once, over three fills.
  for (unsigned k = 0; k < 130; ++k) {
    MaskKey key{};
    ASSERT_TRUE(keys.next(key));
    // The cast wraps just as the source's counter does: key 64 starts at 4 * 64 = 256, which is
    // byte 0 again.
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(key[i], uint8_t(4 * k + i)) << "key " << k;
  }
  EXPECT_EQ(CountingFill::calls, 3);

  // A failed fill gives no key and is tried again by the next call.
  MaskKeys failing(&CountingFill::fill);
  // The source is made to fail before the new object has handed out a key, so it has no stored
  // bytes to fall back on.
  CountingFill::fail = true;
  MaskKey key{};
  EXPECT_FALSE(failing.next(key));
  EXPECT_FALSE(failing.next(key));
  CountingFill::fail = false;
  // The counter moves to 7 so that the key 7, 8, 9, 10 can only come from the fill that succeeded.
  CountingFill::next = 7;
  ASSERT_TRUE(failing.next(key));
  EXPECT_EQ(key, (MaskKey{7, 8, 9, 10}));
}

TEST(WsProtocol, ServerFramesOfEveryLengthDecodeWholeAndOnlyWhenComplete) {
  for (size_t length : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(length);
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>('a' + i % 26);
    const std::string frame = ws_frame(kFin | test::kOpText, payload) + ws_frame(kFin | test::kOpBinary, "next");
    const auto in = bytes(frame);
    // The second frame is 6 bytes long, a 2-byte header and "next", so what remains is the length
    // of the first.
    const size_t first = frame.size() - 6;
    Decoder d(1 << 20);
    // Every shorter prefix of the first frame asks for more, and keeps nothing for itself.
    for (size_t cut : {size_t{0}, size_t{1}, first / 2, first - 1}) {
      // The 99 is a marker: next() must set the count to 0 itself when it takes nothing.
      size_t used = 99;
      EXPECT_EQ(d.next(std::span(in).first(cut), used).kind, Event::Kind::More) << cut;
      EXPECT_EQ(used, 0u);
    }
    size_t rest = 0;
    // The same decoder now gets the frame from its first byte. This works only because the short
    // prefixes left no trace in it.
    const auto events = decode_all(d, frame, &rest);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::Kind::Text);
    EXPECT_EQ(events[0].data, payload);
    EXPECT_EQ(events[1].kind, Event::Kind::Binary);
    EXPECT_EQ(events[1].data, "next");
    EXPECT_EQ(rest, 0u);
  }
}

TEST(WsProtocol, FragmentsJoinAroundControlFramesAndBytesStayAsSent) {
  // A character split between fragments, invalid UTF-8, a ping and a pong in between.
  const std::string frames = ws_frame(test::kOpText, "a\xE4") + ws_frame(kFin | test::kOpPing, "p1") +
                             ws_frame(test::kOpCont, "\xBD\xA0 \xFF") + ws_frame(kFin | test::kOpPong, "") +
                             ws_frame(kFin | test::kOpCont, "z") + ws_frame(test::kOpBinary, std::string(3, '\0')) +
                             ws_frame(kFin | test::kOpCont, "\x01");
  Decoder d(1 << 20);
  const auto events = decode_all(d, frames);
  // Seven frames make four events. The ping and the pong come out first, as the text around them
  // is complete only with the later "z" fragment.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Event::Kind::Ping);
  EXPECT_EQ(events[0].data, "p1");
  EXPECT_EQ(events[1].kind, Event::Kind::Pong);
  EXPECT_EQ(events[2].kind, Event::Kind::Text);
  // The bytes E4 BD A0 form one character, split after E4, and FF is never valid UTF-8. Both come
  // through unchanged, so the decoder does not check the encoding.
  EXPECT_EQ(events[2].data, "a\xE4\xBD\xA0 \xFFz");
  EXPECT_EQ(events[3].kind, Event::Kind::Binary);
  // The explicit length is needed because a string built from the literal alone would end at its
  // first zero byte.
  EXPECT_EQ(events[3].data, std::string("\0\0\0\x01", 4));

  // The same bytes fed one at a time give the same events.
  Decoder slow(1 << 20);
  const auto in = bytes(frames);
  std::vector<uint8_t> pending;
  std::vector<Event> got;
  // One call per added byte is enough, since a single byte can complete at most one frame. Bytes
  // that are not yet used stay in `pending` for the next round.
  for (uint8_t b : in) {
    pending.push_back(b);
    size_t used = 0;
    Event e = slow.next(pending, used);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(used));
    if (e.kind != Event::Kind::More) got.push_back(std::move(e));
  }
  ASSERT_EQ(got.size(), events.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, events[i].kind);
    EXPECT_EQ(got[i].data, events[i].data);
  }
}

TEST(WsProtocol, CloseFramesGiveTheirCodeAndReason) {
  struct Case {
    std::string payload;
    uint16_t code;
    std::string reason;
  };
  // The code is the first two payload bytes and the reason is the rest, handed over as raw bytes:
  // the FF in the last case is not refused.
  const Case cases[] = {
      {"", 0, ""},
      {test::close_body(1000), 1000, ""},
      {test::close_body(4001, "bye \xFF"), 4001, "bye \xFF"},
  };
  for (const auto& c : cases) {
    Decoder d(1 << 20);
    const auto events = decode_all(d, ws_frame(kFin | test::kOpClose, c.payload));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::Close);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[0].data, c.reason);
  }
}

TEST(WsProtocol, FramesNoServerMaySendAreRefusedWithWhatIsWrong) {
  struct Case {
    std::string name;
    std::string input;
    std::string error;
    // The cases below leave this out, since each of them breaks the protocol; the size limit has a
    // code of its own.
    uint16_t code = kCloseProtocolError;
  };
  // Control frames may hold 125 bytes at most, so 126 is the smallest length that must be refused.
  const std::string big(126, 'x');
  // In the short-form cases the length itself is correct but written too wide: 5 fits the second
  // byte, and 126 (0x7e) fits the two-byte form.
  const Case cases[] = {
      {"masked", ws_frame(kFin | test::kOpText, "hi", std::array<uint8_t, 4>{1, 2, 3, 4}),
       "masked frame from the server"},
      {"RSV1", ws_frame(kFin | 0x40 | test::kOpText, "hi"), "reserved bits set"},
      {"RSV2", ws_frame(kFin | 0x20 | test::kOpBinary, "hi"), "reserved bits set"},
      {"RSV3 on a ping", ws_frame(kFin | 0x10 | test::kOpPing, ""), "reserved bits set"},
      {"opcode 3", ws_frame(kFin | 0x3, "x"), "unknown opcode 3"},
      {"opcode 7", ws_frame(kFin | 0x7, "x"), "unknown opcode 7"},
      {"opcode 11", ws_frame(kFin | 0xB, ""), "unknown opcode 11"},
      {"opcode 15", ws_frame(kFin | 0xF, ""), "unknown opcode 15"},
      {"ping of 126 bytes", ws_frame(kFin | test::kOpPing, big), "control frame too long"},
      {"close of 126 bytes", ws_frame(kFin | test::kOpClose, big), "control frame too long"},
      {"fragmented ping", ws_frame(test::kOpPing, "p"), "fragmented control frame"},
      {"continuation first", ws_frame(kFin | test::kOpCont, "x"), "continuation frame without a message"},
      {"text inside a fragmented text", ws_frame(test::kOpText, "a") + ws_frame(kFin | test::kOpText, "b"),
       "new message inside a fragmented message"},
      {"16-bit length under 126", std::string("\x81\x7e\x00\x05", 4) + "hello",
       "frame length not in its shortest form"},
      {"64-bit length under 65536", std::string("\x82\x7f\x00\x00\x00\x00\x00\x00\x00\x7e", 10) + big,
       "frame length not in its shortest form"},
      {"64-bit length with the top bit", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       "frame length too large"},
      {"close with one byte", ws_frame(kFin | test::kOpClose, "\x03"), "close frame with a one-byte payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(1 << 20);
    const auto events = decode_all(d, c.input);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event::Kind::Error);
    EXPECT_EQ(events.back().data, c.error);
    EXPECT_EQ(events.back().code, c.code);
  }
}

TEST(WsProtocol, BadHeadersFailBeforeTheirPayloadArrives) {
  struct Case {
    std::string name;
    std::string header;  // all that has arrived
    std::string error;
  };
  // In the first case 0xC1 is the final flag, a reserved bit and opcode 1. In the second, 0x7f
  // announces eight length bytes that have not come, yet the opcode already decides. The last
  // announces 0x100000000 = 4294967296 bytes against a limit of 1000.
  const Case cases[] = {
      {"reserved bits, from the first two bytes", "\xC1\x05", "reserved bits set"},
      {"opcode, from the first two bytes", "\x83\x7f", "unknown opcode 3"},
      {"a length beyond the limit", std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x00", 10), "message too big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(1000);
    size_t used = 0;
    // More would be the wrong answer here: a caller would go on waiting for, or storing, a payload
    // that can never be accepted.
    const Event e = d.next(bytes(c.header), used);
    EXPECT_EQ(e.kind, Event::Kind::Error);
    EXPECT_EQ(e.data, c.error);
  }
}

TEST(WsProtocol, MessagesOverTheLimitFailWholeOrInFragments) {
  struct Case {
    std::string name;
    std::string input;
    bool fails;
  };
  const std::string ten(10, 'x');
  // The limit of 40 applies to the joined message: four fragments of 10 pass, and a further single
  // byte makes 41. The ping of 100 bytes passes between fragments of 30 and 10, because control
  // frames are not added to the sum.
  const Case cases[] = {
      {"at the limit", ws_frame(kFin | test::kOpText, std::string(40, 'x')), false},
      {"one byte over", ws_frame(kFin | test::kOpBinary, std::string(41, 'x')), true},
      {"fragments at the limit",
       ws_frame(test::kOpText, ten) + ws_frame(test::kOpCont, ten) + ws_frame(test::kOpCont, ten) +
           ws_frame(kFin | test::kOpCont, ten),
       false},
      {"fragments over the limit",
       ws_frame(test::kOpText, ten) + ws_frame(test::kOpCont, ten) + ws_frame(test::kOpCont, ten) +
           ws_frame(test::kOpCont, ten) + ws_frame(kFin | test::kOpCont, "y"),
       true},
      {"control frames between fragments do not count",
       ws_frame(test::kOpText, std::string(30, 'x')) + ws_frame(kFin | test::kOpPing, std::string(100, 'p')) +
           ws_frame(kFin | test::kOpCont, ten),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(40);
    const auto events = decode_all(d, c.input);
    ASSERT_FALSE(events.empty());
    if (c.fails) {
      EXPECT_EQ(events.back().kind, Event::Kind::Error);
      EXPECT_EQ(events.back().data, "message too big");
      // The size error carries its own close code, not the one for protocol errors.
      EXPECT_EQ(events.back().code, kCloseTooBig);
    } else {
      EXPECT_NE(events.back().kind, Event::Kind::Error) << events.back().data;
      // Each accepted case ends with a message of exactly 40 bytes, so this also shows that no
      // fragment was lost.
      EXPECT_EQ(events.back().data.size(), 40u);
    }
  }
}

TEST(WsProtocol, TheAcceptKeyIsTheRfcExample) {
  // The handshake answer is the base64 form of the SHA-1 hash of the client's key followed by the
  // fixed identifier of the WebSocket standard.
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(base64(bytes("")), "");
  // The next lines go through the padding: one byte over a group of three gives "==", two give
  // "=", and a full group gives none.
  EXPECT_EQ(base64(bytes("f")), "Zg==");
  EXPECT_EQ(base64(bytes("fo")), "Zm8=");
  EXPECT_EQ(base64(bytes("foo")), "Zm9v");
}

}  // namespace
}  // namespace orvelle::net::ws
