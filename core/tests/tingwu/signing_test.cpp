// The ACS3-HMAC-SHA256 signature and the shape of a signed request.
#include "tingwu/signing.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tingwu/openapi.h"

namespace orvelle::tingwu {
namespace {

// The fixed-parameter example of Alibaba Cloud's public documentation of the V3 signature,
// "V3版本请求体&签名机制" (help.aliyun.com/zh/sdk/product-overview/v3-request-structure-and-signature,
// also help.aliyun.com/document_detail/2593177.html): an ECS RunInstances call.
RequestToSign documented_example() {
  // The hashes expected in the first test depend on each byte of these values. Other tests start
  // from a copy and change single fields. The content type and the token stay unset, so neither is
  // among the signed headers.
  RequestToSign r;
  r.method = "POST";
  r.path = "/";
  r.host = "ecs.cn-shanghai.aliyuncs.com";
  r.action = "RunInstances";
  r.version = "2014-05-26";
  r.query = {{"ImageId", "win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd"}, {"RegionId", "cn-shanghai"}};
  // The parameters travel in the query, so the body hash is the SHA-256 of no bytes at all.
  r.body = "";
  r.access_key_id = "YourAccessKeyId";
  r.access_key_secret = "YourAccessKeySecret";
  r.date = "2023-10-26T10:22:32Z";
  r.nonce = "3156853299f313e23d1673dc12e1703d";
  return r;
}

// Checks the three stages in turn: the canonical request, the string to sign that holds its hash,
// and the header with the signature. The first stage to differ shows where a fault lies.
TEST(Signing, DocumentedExampleGivesTheDocumentedSignature) {
  const RequestToSign r = documented_example();
  // The parts are the method, path, query, one line per header sorted by name, an empty line, the
  // list of signed names and the body hash. The hash occurs twice, as the value of
  // x-acs-content-sha256 and as the last line.
  EXPECT_EQ(canonical_request(r),
            "POST\n"
            "/\n"
            "ImageId=win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd&RegionId=cn-shanghai\n"
            "host:ecs.cn-shanghai.aliyuncs.com\n"
            "x-acs-action:RunInstances\n"
            "x-acs-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-acs-date:2023-10-26T10:22:32Z\n"
            "x-acs-signature-nonce:3156853299f313e23d1673dc12e1703d\n"
            "x-acs-version:2014-05-26\n"
            "\n"
            "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The documentation's hashed canonical request and signature.
  EXPECT_EQ(string_to_sign(r), "ACS3-HMAC-SHA256\n7ea06492da5221eba5297e897ce16e55f964061054b7695beedaac1145b1e259");
  EXPECT_EQ(build_authorization(r),
            "ACS3-HMAC-SHA256 Credential=YourAccessKeyId,"
            "SignedHeaders=host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version,"
            "Signature=06563a9e1b43f5dfe96b81484da74bceab24a1d853912eee15083a6f0f3283c0");
}

TEST(Signing, HashesAndHmacMatchTheStandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test cases 2 and 6 (the second with a 131-byte key, longer than the block).
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // HMAC-SHA256 works on blocks of 64 bytes, so a key of 131 bytes is first replaced by its
  // digest. The four-byte key above does not take that path.
  EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Signing, PercentEncodeEscapesAllButTheUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  // A space becomes %20 and not a plus sign, "*" is escaped and "~" is not, and the hex digits are
  // capitals. The row with the zero byte passes the length 3, since a plain literal would end at
  // that byte.
  const Case cases[] = {
      {"a b*~", "a%20b%2A~"},
      {"\xC3\xA9", "%C3%A9"},  // é: each UTF-8 byte on its own
      {"AZaz09-._~", "AZaz09-._~"},
      {"/?=&+%", "%2F%3F%3D%26%2B%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;

  // Exactly 66 bytes go through unchanged.
  std::string unreserved;
  // The counter is an int because a char could not reach 256. Going up in byte order gives the
  // expected text in ASCII order: 26 capitals, 26 small letters, 10 digits and 4 marks.
  for (int b = 0; b < 256; ++b)
    if (is_unreserved(static_cast<char>(b))) unreserved += static_cast<char>(b);
  EXPECT_EQ(unreserved, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

TEST(Signing, CanonicalQuerySortsKeysStablyByBytes) {
  struct Case {
    std::vector<QueryPair> pairs;
    std::string canonical;
  };
  // Pairs are sorted by the raw key before escaping: é starts with 0xC3 and comes after "b",
  // although its escaped form starts with "%", which sorts before "B". Signed chars would put it
  // first. An empty value keeps its equals sign.
  const Case cases[] = {
      {{}, ""},
      {{{"type", "realtime"}, {"operation", "stop"}}, "operation=stop&type=realtime"},
      {{{"operation", "stop"}, {"type", "realtime"}}, "operation=stop&type=realtime"},
      {{{"k", "2"}, {"a", "x"}, {"k", "1"}}, "a=x&k=2&k=1"},              // equal keys keep their order
      {{{"ab", "1"}, {"a", "2"}}, "a=2&ab=1"},                            // a prefix first
      {{{"b", "1"}, {"B", "2"}, {"\xC3\xA9", "3"}}, "B=2&b=1&%C3%A9=3"},  // raw bytes, unsigned
      {{{"a b", "c*d"}}, "a%20b=c%2Ad"},
      {{{"empty", ""}}, "empty="},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_query_string(c.pairs), c.canonical);
}

TEST(Signing, CanonicalRequestEdgeCases) {
  RequestToSign r = documented_example();
  r.query.clear();
  r.content_type = "application/json";
  // The reference for the padded copy below, which must give exactly the same text.
  const std::string no_query = canonical_request(r);
  // These 8 characters are "POST", a line break, "/", a line break and the break that ends the
  // empty query line. Leaving that line out would shift all that follows and change the signature.
  EXPECT_EQ(no_query.substr(0, 8), "POST\n/\n\n") << "no query: an empty third line";

  // Header values are trimmed of white space (Unicode too) in the canonical headers.
  RequestToSign padded = r;
  // U+3000 takes three bytes in UTF-8, so trimming ASCII blanks alone would stop at it.
  padded.host = " \t" + r.host + "\xE3\x80\x80 ";  // ideographic space at the end
  padded.action = "  RunInstances ";
  EXPECT_EQ(canonical_request(padded), no_query);
  EXPECT_EQ(build_authorization(padded), build_authorization(r));

  // The whole canonical request with a body, a token and a content type.
  RequestToSign full = r;
  // Still without a query. The content type sorts to the front of the headers, and the token goes
  // between x-acs-date and x-acs-signature-nonce, because "se" sorts before "si".
  full.body = "{\"a\":1}";
  full.security_token = "tok";
  // Taken from sha256_hex, which has its own test against fixed vectors.
  const std::string body_hash = sha256_hex(full.body);
  EXPECT_EQ(canonical_request(full),
            "POST\n/\n\ncontent-type:application/json\nhost:ecs.cn-shanghai.aliyuncs.com\n"
            "x-acs-action:RunInstances\nx-acs-content-sha256:" +
                body_hash +
                "\nx-acs-date:2023-10-26T10:22:32Z\nx-acs-security-token:tok\n"
                "x-acs-signature-nonce:3156853299f313e23d1673dc12e1703d\n"
                "x-acs-version:2014-05-26\n\ncontent-type;host;x-acs-action;"
                "x-acs-content-sha256;x-acs-date;x-acs-security-token;"
                "x-acs-signature-nonce;x-acs-version\n" +
                body_hash);
}

// A header that is present has to be named in the list as well, so the optional ones are tried in
// all four combinations.
TEST(Signing, TokenAndContentTypeChangeTheSignedHeaderList) {
  const RequestToSign base = documented_example();
  // Cuts out the text between "SignedHeaders=", which is 14 characters long, and ",Signature=".
  // The second search cannot stop at ",SignedHeaders=", as the two differ after "Sign".
  auto names = [](const RequestToSign& r) {
    const std::string a = build_authorization(r);
    const size_t from = a.find("SignedHeaders=") + 14;
    return a.substr(from, a.find(",Signature=") - from);
  };
  struct Case {
    std::optional<std::string> content_type, token;
    std::string signed_headers;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version"},
      {"application/json", std::nullopt,
       "content-type;host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version"},
      {"application/json", "sts-token",
       "content-type;host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-security-token;x-acs-signature-nonce;"
       "x-acs-version"},
      {std::nullopt, "sts-token",
       "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-security-token;x-acs-signature-nonce;x-acs-version"},
  };
  for (const auto& c : cases) {
    RequestToSign r = base;
    r.content_type = c.content_type;
    r.security_token = c.token;
    EXPECT_EQ(names(r), c.signed_headers);
  }

  // An empty token signs exactly like none.
  RequestToSign none = base, empty = base;
  empty.security_token = "";
  EXPECT_EQ(build_authorization(empty), build_authorization(none));
  EXPECT_EQ(canonical_request(empty), canonical_request(none));
}

// A secret of 100 bytes exceeds the 64-byte block, so HMAC uses its 32-byte digest as the key.
// Signing with that digest directly must give the same result.
TEST(Signing, LongSecretSignsLikeItsDigestAndSameInputsSignTheSame) {
  RequestToSign r = documented_example();
  r.access_key_secret = std::string(100, 's');
  RequestToSign digest = r;
  std::string raw;
  const std::string hex = sha256_hex(r.access_key_secret);
  // Turns each pair of hex digits into one byte, so 64 digits give the 32 raw bytes; "ba", for
  // instance, becomes 186. The hex text itself would be a different key.
  for (size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  digest.access_key_secret = raw;
  EXPECT_EQ(build_authorization(r), build_authorization(digest));

  // The date and the nonce are inputs and are not read inside the signing code, which makes the
  // result repeatable.
  EXPECT_EQ(build_authorization(r), build_authorization(r));
  RequestToSign other = r;
  // Each lambda has a type of its own, so the list's element type is spelled out; having no
  // captures, they convert to function pointers. The edits touch the nonce, date, body, path,
  // method and a query value, and each must change the signature.
  for (auto change : std::initializer_list<void (*)(RequestToSign&)>{
           [](RequestToSign& x) { x.nonce[0] = 'x'; }, [](RequestToSign& x) { x.date[3] = '4'; },
           [](RequestToSign& x) { x.body = "x"; }, [](RequestToSign& x) { x.path = "/a"; },
           [](RequestToSign& x) { x.method = "PUT"; }, [](RequestToSign& x) { x.query[0].second += "x"; }}) {
    // Starts again from r, so that each edit is tested alone and not on top of the earlier ones.
    other = r;
    change(other);
    EXPECT_NE(build_authorization(other), build_authorization(r));
  }
}

TEST(SignedRequest, DateAndNonceForms) {
  using namespace std::chrono;
  // The fraction is cut off, not rounded: 999 ms past midnight is still 00:00:00.
  EXPECT_EQ(request_date(system_clock::time_point(seconds(1735689600)) + milliseconds(999)), "2025-01-01T00:00:00Z");
  // 951782400 is the start of 29 February 2000, and 86399 seconds later is the last second of that
  // day. The year 2000 is a leap year because 400 divides it.
  EXPECT_EQ(request_date(system_clock::time_point(seconds(951782400 + 86399))), "2000-02-29T23:59:59Z");

  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto n = new_nonce();
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::regex_match(*n, uuid)) << *n;
    seen.insert(*n);
  }
  // A repeated nonce would leave the set with fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SignedRequest, HeadersInOrderUrlAndSignatureAgree) {
  const Endpoint ep{"https", "tingwu.cn-beijing.aliyuncs.com"};
  // The pairs are given with "type" first, but the URL below has "operation" first: the query is
  // sent in the same sorted form in which it is signed.
  const SignedCall call{"PUT",
                        "/openapi/tingwu/v2/tasks",
                        {{"type", "realtime"}, {"operation", "stop"}},
                        "CreateTask",
                        "{\"Input\":{\"TaskId\":\"t\"}}"};
  // Fixed values passed in from outside, so that the test can work out the same signature for
  // itself.
  const std::string date = "2026-01-02T03:04:05Z", nonce = "9b2a3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";

  struct Case {
    std::optional<std::string> token;
    bool token_sent;
  };
  // An absent token and an empty one both leave the header out.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{" sts token ", true}}) {
    const Credentials creds{"AKID", "secret", c.token};
    auto req = signed_request(ep, call, creds, date, nonce);
    ASSERT_TRUE(req) << req.error().report();
    EXPECT_EQ(req->method, "PUT");
    EXPECT_EQ(req->url, "https://tingwu.cn-beijing.aliyuncs.com/openapi/tingwu/v2/tasks?operation=stop&type=realtime");
    EXPECT_EQ(req->body, call.body);

    // The values are given by position, so they depend on the order of the fields in
    // RequestToSign. The version and the content type are not part of SignedCall; signed_request
    // adds them.
    RequestToSign sign{"PUT",  call.path, ep.host, "CreateTask", "2023-09-30",       call.query, call.body,
                       "AKID", "secret",  date,    nonce,        "application/json", c.token};
    std::vector<std::pair<std::string, std::string>> want = {
        {"x-acs-action", "CreateTask"},
        {"x-acs-version", "2023-09-30"},
        {"x-acs-date", date},
        {"x-acs-signature-nonce", nonce},
        {"x-acs-content-sha256", sha256_hex(call.body)},
        {"content-type", "application/json"},
        {"authorization", build_authorization(sign)},
    };
    if (c.token_sent) want.emplace_back("x-acs-security-token", " sts token ");  // sent untrimmed
    // Compares order as well as content. The host is signed but is not in this list; it is carried
    // by the URL.
    EXPECT_EQ(req->headers, want);
  }
}

// Header values are checked before a request is returned, and the error names the header without
// quoting its value, which may be secret.
TEST(SignedRequest, RefusesHeaderValuesAHeaderCannotCarry) {
  const Endpoint ep{"https", "h"};
  const SignedCall call{"POST", "/p", {}, "A", "{}"};
  // A line break would end the header and start another, here "x-evil". The zero byte needs the
  // explicit length 3 to be part of the string at all.
  for (const std::string& bad : std::vector<std::string>{"tok\r\nx-evil: 1", std::string("t\0k", 3), "t\x7fk"}) {
    auto req = signed_request(ep, call, Credentials{"id", "secret", bad}, "d", "n");
    ASSERT_FALSE(req);
    EXPECT_EQ(req.error().message(), "header `x-acs-security-token` holds a character that a header cannot carry");
  }
  // The key id is written into the authorization value after "Credential=", so a line break in it
  // is reported for that header.
  auto req = signed_request(ep, call, Credentials{"id\n", "secret", std::nullopt}, "d", "n");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().message(), "header `authorization` holds a character that a header cannot carry");
  // A tab and bytes above 0x7F are allowed, so the check is not limited to printable ASCII.
  EXPECT_TRUE(signed_request(ep, call, Credentials{"id", "secret", "tab\tand \xC3\xA9"}, "d", "n"));
}

TEST(Endpoint, PatternGivesSchemeAndSignedHost) {
  struct Case {
    std::string pattern, region, scheme, host;
  };
  // Without a scheme, https is used; a scheme in capitals is made small and a final slash is
  // dropped. A port is left out only where it is the scheme's default, so 8443 stays. The colons
  // inside an IPv6 address in brackets are not taken for a port.
  const Case cases[] = {
      {"https://tingwu.{region}.aliyuncs.com", "cn-beijing", "https", "tingwu.cn-beijing.aliyuncs.com"},
      {"tingwu.{region}.aliyuncs.com", "cn-shanghai", "https", "tingwu.cn-shanghai.aliyuncs.com"},
      {"http://127.0.0.1:8123", "cn-beijing", "http", "127.0.0.1:8123"},
      {"HTTP://{region}.local:9000/", "eu", "http", "eu.local:9000"},
      {"https://{region}.example:443", "x", "https", "x.example"},  // the default port is left out
      {"http://{region}.example:80", "x", "http", "x.example"},
      {"https://{region}.example:8443", "x", "https", "x.example:8443"},
      {"https://[::1]:7000", "x", "https", "[::1]:7000"},
  };
  for (const auto& c : cases) {
    auto ep = endpoint_from_pattern(c.pattern, c.region);
    ASSERT_TRUE(ep) << c.pattern << ": " << ep.error().report();
    EXPECT_EQ(ep->scheme, c.scheme) << c.pattern;
    // This same text is signed as the host header, so it has to agree with the host the request
    // goes to.
    EXPECT_EQ(ep->host, c.host) << c.pattern;
    EXPECT_EQ(ep->base_url(), c.scheme + "://" + c.host);
  }
  EXPECT_EQ(kDefaultEndpoint, "https://tingwu.{region}.aliyuncs.com");
}

TEST(Endpoint, RefusesRegionsAndPatternsThatWouldMoveTheRequest) {
  const std::string bad_region = "region is not made of the characters A-Z a-z 0-9 - . _ ~";
  struct Case {
    std::string pattern, region, error;
  };
  // Errors in the pattern begin with the name of the setting, so that they are not mistaken for a
  // bad region. A pattern with a path is refused, while the lone slash in the previous test is
  // accepted.
  const Case cases[] = {
      {"https://tingwu.{region}.aliyuncs.com", "evil.example/x?", bad_region},
      {"https://tingwu.{region}.aliyuncs.com", "a@evil.example#", bad_region},
      {"https://tingwu.{region}.aliyuncs.com", "cn beijing", bad_region},
      {"https://tingwu.{region}.aliyuncs.com", "cn:1", bad_region},
      {"ftp://{region}.example", "x", "ORVELLE_TINGWU_ENDPOINT: the scheme must be https or http"},
      {"https://{region}.example/prefix", "x",
       "ORVELLE_TINGWU_ENDPOINT: expected a host with an optional scheme and port"},
      {"https://", "x", "ORVELLE_TINGWU_ENDPOINT: expected a host with an optional scheme and port"},
  };
  for (const auto& c : cases) {
    auto ep = endpoint_from_pattern(c.pattern, c.region);
    ASSERT_FALSE(ep) << c.pattern << " " << c.region;
    EXPECT_EQ(ep.error().message(), c.error);
  }
}

TEST(Redactor, HidesTheSecretAndTheToken) {
  const Redactor r(Credentials{"AKID", "s3cr3t", "tok3n"});
  // Each occurrence gets its own three stars, so two in a row give six. The key id is not hidden.
  EXPECT_EQ(r("id AKID secret s3cr3t twice s3cr3ts3cr3t token tok3n"), "id AKID secret *** twice ****** token ***");
  // An empty secret has to be skipped: an empty string is found at each position, and replacing it
  // would spoil the whole text.
  EXPECT_EQ(Redactor(Credentials{"AKID", "", ""})("nothing to hide"), "nothing to hide");
}

TEST(Redactor, HidesASecretThatHoldsTheOtherWhole) {
  // The token holds the secret: hiding the secret first would leave the token's ends showing.
  const Redactor r(Credentials{"AKID", "s3cr3t", "xx-s3cr3t-yy"});
  // In the wrong order the first part would read "xx-***-yy", which no longer matches the token.
  EXPECT_EQ(r("token xx-s3cr3t-yy, secret s3cr3t"), "token ***, secret ***");
}

TEST(DecodeText, UsesTheNamedCharsetElseUtf8) {
  struct Case {
    std::string body, content_type, text;
  };
  // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD) instead of failing the call. An
  // unknown charset falls back to UTF-8, and a name with the suffix "//TRANSLIT" gives the same
  // replacement. The charset may also stand in quotes.
  const Case cases[] = {
      {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
      {"\xC4\xE3\xBA\xC3", "application/json; charset=GBK", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
      {"bad \xFF", "application/json; charset=utf-8", "bad \xEF\xBF\xBD"},
      {"bad \xFF", "application/json; charset=no-such-charset", "bad \xEF\xBF\xBD"},
      {"bad \xFF", "application/json; charset=UTF-8//TRANSLIT", "bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace orvelle::tingwu
