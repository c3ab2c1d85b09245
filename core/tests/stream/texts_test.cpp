// Pure texts of the session loop: failure descriptions, cutting, Authorization and addresses.
#include <gtest/gtest.h>

#include "net/ws_url.h"
#include "stream/session_loop.h"

namespace orvelle::stream {
namespace {

// The order the cases fix: message and code from the payload, then those from the header, then
// `status_text`, then `status`, and last the frame itself. One place is used for both parts: with
// only a code in the payload, the header's message is not borrowed and the result is "(P)".
TEST(TaskFailure, DescriptionsFollowTheFallbackOrder) {
  const std::string long301(301, 'x');
  // A status nested 100,000 deep is read as no JSON at all: the frame cut short.
  const std::string deep =
      R"({"header":{"name":"TaskFailed","status":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  struct Case {
    std::string frame;
    std::string want;
  };
  // Texts are trimmed, and blank ones count as absent. A `status` is printed as JSON, so the
  // string keeps its quotes and the number has none. The raw frame is cut to 300 characters, and
  // each invalid byte becomes one replacement character.
  const Case cases[] = {
      {R"({"header":{"name":"TaskFailed"},"payload":{"error_message":"  quota exceeded \n","error_code":"Q42"}})",
       "quota exceeded (Q42)"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"ErrorMessage":"boom"}})", "boom"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"Code":"C7"}})", "(C7)"},
      // A blank message is passed over for the next name; numbers are not texts.
      {R"({"payload":{"error_message":"   ","message":"second","code":17,"Code":"S"},"x":"TaskFailed"})", "second (S)"},
      {R"({"header":{"name":"TaskFailed","status_text":" Bad Gateway "},"payload":{"error_code":502}})", "Bad Gateway"},
      // Qwen keeps its message and code in the header; the payload's come first.
      {R"({"header":{"event":"task-failed","error_code":"InvalidApiKey","error_message":"Invalid API-key provided."},"payload":{}})",
       "Invalid API-key provided. (InvalidApiKey)"},
      {R"({"header":{"event":"task-failed","error_code":"InvalidApiKey"}})", "(InvalidApiKey)"},
      {R"({"header":{"error_message":"header's","status_text":"st"},"payload":{"code":"P"}})", "(P)"},
      {R"({"header":{"name":"TaskFailed","status":400}})", "status 400"},
      {R"({"header":{"name":"TaskFailed","status":"E"}})", "status \"E\""},
      {R"({"header":{"name":"TaskFailed","status_text":"  "}})",
       R"({"header":{"name":"TaskFailed","status_text":"  "}})"},
      {R"(["TaskFailed"])", R"(["TaskFailed"])"},
      {"TaskFailed: not json", "TaskFailed: not json"},
      {"TaskFailed" + long301, ("TaskFailed" + long301).substr(0, 300) + "\u2026"},
      {"TaskFailed \xff\xfe broken", "TaskFailed \xEF\xBF\xBD\xEF\xBF\xBD broken"},
      {deep, deep.substr(0, 300) + "\u2026"},
  };
  // The frame is shortened in the failure message because the deep one is over 200,000 bytes long.
  for (const auto& c : cases) EXPECT_EQ(describe_task_failure(c.frame), c.want) << c.frame.substr(0, 300);
}

// The limit is 300 characters, and the ellipsis comes on top of it. A text of exactly 300 is left
// alone.
TEST(TaskFailure, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(truncate(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(truncate(std::string(301, 'a')), std::string(300, 'a') + "\u2026");
  std::string cjk;
  // This character takes three bytes in UTF-8, so the text is 903 bytes long. A limit counted in
  // bytes would cut it after 100 characters.
  for (int i = 0; i < 301; ++i) cjk += "\u4e2d";
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\u4e2d";
  EXPECT_EQ(truncate(cjk), cut + "\u2026");
  EXPECT_EQ(truncate(""), "");
}

TEST(Authorization, ControlBytesMakeABadToken) {
  struct Case {
    std::string token;
    std::optional<std::string> want;
  };
  // Tab is the one control byte let through. A line feed or carriage return would end the header
  // line early, and NUL and DEL are refused too. The result is then empty: the token is not
  // cleaned up and used. The NUL case needs its explicit length 5, or the string would stop before
  // the NUL.
  const Case cases[] = {
      {"abc", "Token abc"},
      {"tab\there", "Token tab\there"},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "Token \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"},  // non-ASCII is fine
      {"line\nfeed", std::nullopt},
      {"cr\rx", std::nullopt},
      {std::string("nul\0x", 5), std::nullopt},
      {"del\x7f", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(authorization_value("Token", c.token), c.want) << c.token;
}

TEST(WsUrl, AddressesParseIntoHostPortAndTarget) {
  struct Case {
    std::string url;
    bool ok;
    // The defaults let the refused addresses give just the URL and `false`; their other fields are
    // never compared.
    bool tls = false;
    std::string host, port, host_header, target;
  };
  // The scheme is matched in any case, while the host keeps its spelling. A missing port becomes
  // 80 or 443 and stays out of `host_header`; a given one appears there. IPv6 brackets are removed
  // from `host` but kept in `host_header`. A missing path becomes "/", also before a query, and
  // the fragment is dropped. Ports 0 and 99999 lie outside 1 to 65535.
  const Case cases[] = {
      {"ws://127.0.0.1:9000/asr?x=1", true, false, "127.0.0.1", "9000", "127.0.0.1:9000", "/asr?x=1"},
      {"wss://example.com", true, true, "example.com", "443", "example.com", "/"},
      {"WS://Example.com?q", true, false, "Example.com", "80", "Example.com", "/?q"},
      {"ws://[::1]:8080/p#frag", true, false, "::1", "8080", "[::1]:8080", "/p"},
      {"http://example.com", false},
      {"ws://", false},
      {"ws://host:0/", false},
      {"ws://host:99999/", false},
      {"ws://host:abc/", false},
      {"ws://us er@host/", false},
      {"ws://user@host/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = net::parse_ws_url(c.url);
    ASSERT_EQ(u.has_value(), c.ok);
    if (!u) continue;
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host_header, c.host_header);
    EXPECT_EQ(u->target, c.target);
  }
}

}  // namespace
}  // namespace orvelle::stream
