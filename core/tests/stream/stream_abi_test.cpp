// The recognition calls through liborvelle_core.so's C bridge, as the interface makes them.
#include <gtest/gtest.h>

#include "support/abi_client.h"
#include "support/temp_home.h"
#include "support/ws_server.h"

namespace orvelle::test {
namespace {

// Makes the start and stop calls by name with JSON arguments and checks what comes back over the
// bridge. A start gives one reply and, apart from it, a stream of events that goes on until the
// session ends. The tests wait for the reply first, then for events or the server's record, and
// after a stop for the end of the stream.
TEST(StreamAbi, AGenericSessionStreamsLinesUntilStopped) {
  TempHome home;
  WsTestServer server(WsTestServer::Options{{}, {}, "Token tok-1"});
  auto call = Core::get().stream("api::stream::start_streaming", json::array({server.url("/v1"), "tok-1", "others"}));
  const Reply r = call->wait_reply();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  server.send_text(0, R"({"result":"第一句"})");
  server.send_text(0, "plain");
  ASSERT_TRUE(call->wait_count(2));
  // A frame holding JSON is delivered as a plain string and not parsed into an object.
  EXPECT_EQ(call->events(), (std::vector<json>{R"({"result":"第一句"})", "plain"}));
  EXPECT_FALSE(call->ended());

  const Reply stopped = Core::get().call("api::stream::stop_streaming", json::array({"others"}));
  ASSERT_TRUE(stopped.ok) << stopped.text;
  ASSERT_TRUE(call->wait_end(15s));
  // The end and the reply are counted because the interface must get each exactly once, even after
  // a stop.
  EXPECT_EQ(call->end_calls(), 1);
  EXPECT_EQ(call->reply_calls(), 1);
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).ended; }));
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(StreamAbi, BytesThatAreNotUtf8ReachTheInterfaceAsReplacementCharacters) {
  TempHome home;
  WsTestServer server;
  auto call = Core::get().stream("api::stream::start_streaming", json::array({server.url(), "", "others"}));
  ASSERT_TRUE(call->wait_reply().ok);
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded; }));
  // The valid three-byte character is kept, and FF and FE become one replacement character each.
  server.send_text(0, "\xE4\xBD\xA0 \xFF\xFE!");
  server.send_text(0, "next");
  ASSERT_TRUE(call->wait_count(2));
  EXPECT_EQ(call->events(), (std::vector<json>{"\u4F60 \uFFFD\uFFFD!", "next"}));
  EXPECT_EQ(server.connection_count(), 1u);
  ASSERT_TRUE(Core::get().call("api::stream::stop_streaming", json::array({"others"})).ok);
  EXPECT_TRUE(call->wait_end(15s));
}

TEST(StreamAbi, StopAllEndsBothChannelsAndStopsWithoutSessionsSucceed) {
  TempHome home;
  // Nothing has been started yet, so this call and the next show that a stop without a session is
  // a success, not an error.
  for (const char* f : {"api::stream::stop_all_streaming"}) {
    const Reply r = Core::get().call(f);
    ASSERT_TRUE(r.ok) << r.text;
  }
  ASSERT_TRUE(Core::get().call("api::stream::stop_streaming", json::array({"selfSpeaker"})).ok);

  WsTestServer server;
  auto self = Core::get().stream("api::stream::start_streaming", json::array({server.url(), "", "selfSpeaker"}));
  auto others = Core::get().stream("api::stream::start_streaming", json::array({server.url(), "", "others"}));
  ASSERT_TRUE(self->wait_reply().ok);
  ASSERT_TRUE(others->wait_reply().ok);
  ASSERT_TRUE(server.wait_for([&] { return server.record(0).upgraded && server.record(1).upgraded; }));
  // Either session may have connected first, but both were started with an empty token, so
  // checking one record holds in either order.
  EXPECT_FALSE(server.record(0).authorization.has_value());
  ASSERT_TRUE(Core::get().call("api::stream::stop_all_streaming").ok);
  EXPECT_TRUE(self->wait_end(15s));
  EXPECT_TRUE(others->wait_end(15s));
}

TEST(StreamAbi, AnUnreachableServiceStillGivesAStreamOfNotices) {
  TempHome home;
  WsTestServer server;
  server.set_mode(WsTestServer::Mode::Refuse);
  auto call = Core::get().stream("api::stream::start_streaming", json::array({server.url(), "", "selfSpeaker"}));
  ASSERT_TRUE(call->wait_reply().ok);
  // A failed connection does not fail the start call: the reply was fine, and the trouble shows up
  // only as an event.
  ASSERT_TRUE(call->wait_count(1));
  EXPECT_EQ(call->events()[0], "[stream] reconnecting\u2026 (websocket connect)");
  ASSERT_TRUE(Core::get().call("api::stream::stop_streaming", json::array({"selfSpeaker"})).ok);
  EXPECT_TRUE(call->wait_end(15s));
}

TEST(StreamAbi, MalformedStartsFailWithTheArgumentNamed) {
  struct Case {
    json args;
    std::string mentions;
  };
  // An unknown channel name, a number where the address belongs, and a missing third argument. The
  // first two errors name the argument, the last one the expected count.
  const Case cases[] = {
      {json::array({"ws://127.0.0.1:1/", "", "nobody"}), "`channel`"},
      {json::array({42, "", "others"}), "`address`"},
      {json::array({"ws://127.0.0.1:1/", ""}), "takes 3 arguments"},
  };
  for (const auto& c : cases) {
    auto call = Core::get().stream("api::stream::start_streaming", c.args);
    const Reply r = call->wait_reply();
    // Checked first, so that a reply that never came is not taken for a refusal.
    ASSERT_TRUE(r.arrived);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find(c.mentions), std::string::npos) << r.text;
    // A refused start also ends its stream, without a stop call.
    EXPECT_TRUE(call->wait_end());
  }
}

}  // namespace
}  // namespace orvelle::test
