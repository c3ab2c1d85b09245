// wss://: the peer's certificate and host name are verified and the server name is sent.
#include <fstream>

#include "support/stream_fixture.h"
#include "support/temp_home.h"
#include "support/test_cert.h"

namespace orvelle::stream::testing {
namespace {

// The stream is a temporary that is destroyed at the end of its statement, so the file is written
// out and closed before the caller gets the path. An existing file is replaced.
std::string write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p) << text;
  return p.string();
}

// The host is a parameter so that one server can be reached by name or by address; the certificate
// is checked against whichever stands in the URL.
std::string wss_url(const WsTestServer& server, const std::string& host) {
  return "wss://" + host + ":" + std::to_string(server.port()) + "/tls";
}

TEST(Tls, AVerifiedServerStreamsBothWays) {
  test::TempHome home;
  const auto cert = test::make_test_certificate({"localhost"}, {"127.0.0.1"});
  WsTestServer server(WsTestServer::Options{cert.cert_pem, cert.key_pem, "Token k"});
  StartOptions o;
  o.timings = fast_timings();
  // The server's certificate itself is the trusted one; no separate authority is involved.
  o.tls.ca_file = write_file(home.path() / "ca.pem", cert.cert_pem);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Lines lines;
    // The server is shared by both passes, so the count before the start is the index the new
    // connection will get: 0, then 1. It has to be read before `start`.
    const size_t conn = server.connection_count();
    ASSERT_TRUE(start(wss_url(server, host), "k", SpeakerTag::SelfSpeaker, lines.sink(), o));
    ASSERT_TRUE(server.wait_for([&] { return server.record(conn).upgraded; }));
    EXPECT_EQ(server.record(conn).sni, host == "localhost" ? "localhost" : "");  // none for an address
    server.send_text(conn, "secure hello");
    ASSERT_TRUE(lines.wait_line("secure hello"));
    feed_audio(SpeakerTag::SelfSpeaker, seq_chunk(7));
    ASSERT_TRUE(server.wait_for([&] { return !server.record(conn).messages.empty(); }));
    // The session must be over before the next pass, which uses the same tag and relies on the
    // connection count standing still.
    stream::stop(SpeakerTag::SelfSpeaker);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
  }
}

TEST(Tls, AnUntrustedOrMisnamedCertificateIsRefused) {
  test::TempHome home;
  const auto good = test::make_test_certificate({"localhost"}, {"127.0.0.1"});
  const auto other_name = test::make_test_certificate({"service.example"}, {});
  // Same names as `good` but made separately, so nothing except the trust check can tell the two
  // apart.
  const auto stranger = test::make_test_certificate({"localhost"}, {"127.0.0.1"});
  struct Case {
    std::string name;
    test::TestCertificate served;
    std::optional<std::string> trusted_pem;  // none: the system's trust store
    std::string host;
  };
  // In the first two cases the served certificate is itself trusted, which leaves the name as the
  // sole reason to refuse. In the last two the name fits and the trust is missing.
  const Case cases[] = {
      {"host name differs", other_name, other_name.cert_pem, "localhost"},
      {"address not in the certificate", other_name, other_name.cert_pem, "127.0.0.1"},
      {"signed by an untrusted key", stranger, good.cert_pem, "localhost"},
      {"not in the system store", good, std::nullopt, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server(WsTestServer::Options{c.served.cert_pem, c.served.key_pem, std::nullopt});
    StartOptions o;
    o.timings = fast_timings();
    if (c.trusted_pem) o.tls.ca_file = write_file(home.path() / "trusted.pem", *c.trusted_pem);
    Lines lines;
    ASSERT_TRUE(start(wss_url(server, c.host), "", SpeakerTag::Others, lines.sink(), o));
    // Two refused handshakes; a loaded machine may take well over the usual wait for them.
    ASSERT_TRUE(lines.wait_count(kReconnectConnect, 2, 30s));
    // An upgrade seen by the server would mean that the client had sent its request over a
    // connection it should have refused.
    for (const auto& r : server.records()) EXPECT_FALSE(r.upgraded);
    stream::stop(SpeakerTag::Others);
    lines.release();
    ASSERT_TRUE(lines.wait_end());
  }
}

}  // namespace
}  // namespace orvelle::stream::testing
