// Which lines read as provider events: a line that is not exactly one JSON object, or nests
// deeper than 64 levels, is a plain final with the line's text; a line that is one is read
// with its duplicates, escapes, order and values as a strict reader reads them. Lines go in
// as the UTF-8 bytes the line stream delivers.
#include <random>
#include <string>

#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

class EventLinesTest : public TranscriptTest {
 protected:
  void feedBytes(const std::string& line, SpeakerTag tag = kOthers) {
    tc.handle(QByteArray(line.data(), qsizetype(line.size())), tag);
  }
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A TaskFailed event whose payload holds lists (or objects) under "deep", `levels` deep in all.
std::string nested(size_t levels, bool objects = false) {
  const size_t inner = levels - 2;  // the line and its payload are two levels
  const std::string deep =
      objects ? repeat(R"({"a":)", inner) + "0" + repeat("}", inner) : repeat("[", inner) + repeat("]", inner);
  return R"({"header":{"name":"TaskFailed","status":1},"payload":{"deep":)" + deep + "}}";
}

TEST_F(EventLinesTest, LinesThatDoNotReadArePlainFinalsWithTheirText) {
  const std::string sentence = R"({"header":{"name":"SentenceEnd"},"payload":{"result":"好","time":900)";
  const std::string lines[] = {
      // structure
      sentence,
      sentence + ",}}",
      sentence + ",\"words\":[1,]}}",
      sentence + ",\"words\":[1 2]}}",
      sentence + ",\"x\" 1}}",
      sentence + ",\"x\":\"y\":1}}",
      R"({"header":"name":"SentenceEnd","payload":{"result":"好","time":900}})",
      sentence + ",,\"x\":1}}",
      sentence + ",x:1}}",
      sentence + ",'x':1}}",
      sentence + ",\"x\":[1}]}",
      sentence + "}} extra",
      sentence + "}} {}",
      sentence + "}}}",
      sentence + "}}]",
      // numbers
      sentence + ",\"x\":01}}",
      sentence + ",\"x\":-01}}",
      sentence + ",\"x\":1.}}",
      sentence + ",\"x\":.5}}",
      sentence + ",\"x\":2.e5}}",
      sentence + ",\"x\":-}}",
      sentence + ",\"x\":1e}}",
      sentence + ",\"x\":1e+}}",
      sentence + ",\"x\":+1}}",
      sentence + ",\"x\":0x1}}",
      sentence + ",\"x\":1.5x}}",
      sentence + ",\"x\":Infinity}}",
      sentence + ",\"x\":NaN}}",
      // literals
      sentence + ",\"x\":tru}}",
      sentence + ",\"x\":truex}}",
      sentence + ",\"x\":nul}}",
      sentence + ",\"x\":True}}",
      // strings
      sentence + ",\"x\":\"unterminated}}",
      sentence + ",\"x\":\"tab\there\"}}",
      sentence + ",\"x\":\"\x01\"}}",
      sentence + ",\"x\":\"\\x\"}}",
      sentence + ",\"x\":\"\\u12\"}}",
      sentence + ",\"x\":\"\\udc00\"}}",
      sentence + ",\"x\":\"\\ud800x\"}}",
      sentence + ",\"x\":\"\\ud800\\u0041\"}}",
      sentence + ",\"\\q\":1}}",
      // bytes that are not UTF-8: a stray byte, an overlong form, an encoded surrogate
      sentence + ",\"x\":\"\xff\"}}",
      sentence + ",\"x\":\"\xc0\xaf\"}}",
      sentence + ",\"\xed\xa0\x80\":1}}",
      // a fault deep inside members the intake never uses, and after the ones it uses
      sentence + ",\"extra\":[1,{\"y\":[true,{\"z\":01}]}]}}",
      R"({"payload":{"result":"好","time":900},"header":{"name":"SentenceEnd","x":"\u00zz"}})",
      // too deep
      nested(65),
      nested(65, true),
      nested(10'000),
      nested(10'000, true),
      nested(1'000'000),
      R"({"payload":)" + repeat(R"({"a":[)", 500'000),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 120));
    const size_t before = entries().size();
    feedBytes(" \t" + line + "\n");
    ASSERT_EQ(entries().size(), before + 1);
    const TranscriptEntry& e = *entries().back();
    EXPECT_EQ(e.text, QString::fromUtf8(line.data(), qsizetype(line.size())));
    EXPECT_GE(e.seq, SentenceNumbers::kFirstSpecialSeq);
    EXPECT_TRUE(e.isFinal);
  }
}

TEST_F(EventLinesTest, LinesThatReadAreEventsAsAStrictReaderSeesThem) {
  struct Case {
    std::string line;
    const char* status;
  } cases[] = {
      {nested(64), "task failed: status 1"},
      {nested(64, true), "task failed: status 1"},
      // the header may follow the payload
      {R"({"payload":{"code":"7"},"header":{"name":"TaskFailed"}})", "task failed: (7)"},
      // of a repeated name, the last counts, also for a whole payload or header
      {R"({"header":{"name":"Other","name":"TaskFailed"},"payload":{"code":"1","code":"2"}})", "task failed: (2)"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"message":"first"},"payload":{"code":"9"}})", "task failed: (9)"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"message":"gone"},"payload":5})", "task failed"},
      {R"({"header":{"name":"TaskFailed","status":3},"header":{"name":"TaskFailed"}})", "task failed"},
      // escapes in names and values
      {R"({"he\u0061der":{"name":"Task\u0046ailed"},"payload":{"message":"\u4f60\u597D \ud83d\ude00 \"q\" \\ \/"}})",
       "task failed: 你好 😀 \"q\" \\ /"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"message":"Ünïcødé 😀 中文 𠀀 and a run of ASCII, ß"}})",
       "task failed: Ünïcødé 😀 中文 𠀀 and a run of ASCII, ß"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"code":"1","c\u006fde":"2"}})", "task failed: (2)"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"code":"1","cod\u0065":"3"}})", "task failed: (3)"},
      // names that begin like a known one, or are the start of one, are other names
      {R"({"header":{"name":"TaskFailed"},"payload":{"message":"m","messages":"x","messag":"y","message\u0032":"z"}})",
       "task failed: m"},
      {R"({"headers":{"name":"Other"},"head":{"name":"Other"},"header":{"name":"TaskFailed"},"h\u0065aders":{}})",
       "task failed"},
      // values other than texts in their JSON form, as the line spells them
      {R"({"header":{"name":"TaskFailed","status":{"a" : [1, 2]}  }})", "task failed: status {\"a\" : [1, 2]}"},
      {R"({"header":{"name":"TaskFailed","status":1e400}})", "task failed: status 1e400"},
      {R"({"header":{"name":"TaskFailed","status":-0.50 }})", "task failed: status -0.50"},
      {R"({"header":{"name":"TaskFailed","status":true}})", "task failed: status true"},
      {R"({"header":{"name":"TaskFailed","status":null}})", "task failed"},
      {R"({"header":{"name":"TaskFailed"},"payload":{"Code":["x", {"y": null}] }})",
       "task failed: ([\"x\", {\"y\": null}])"},
      // white space between the tokens, and around the line as QString::trimmed sees it
      {" { \"header\" :\t{ \"name\" : \"TaskFailed\" } ,\n\"payload\" : { } } ", "task failed"},
      {"\xe3\x80\x80\xc2\xa0\r\n{\"header\":{\"name\":\"TaskFailed\"}}\xe3\x80\x80\x0b", "task failed"},
      // members of other types and unknown members are skipped; the rest is read
      {R"({"header":{"name":"TaskFailed"},"payload":{"result":5,"words":{},"usage":[],"output":"x","message":"m",
          "translate_result":7,"unknown":[[{"a":[null,false,-1.5e-3,"\u0000"]}]]}})",
       "task failed: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 120));
    const int before = notifications;
    feedBytes(c.line);
    EXPECT_EQ(tc.status(), QString::fromUtf8(c.status));
    EXPECT_EQ(notifications, before + 1);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(EventLinesTest, NumbersReadAsIntegersTruncatedAndZeroBeyondRange) {
  struct Case {
    const char* duration;
    qint64 seconds;
  } cases[] = {
      {"7", 7},
      {"0", 0},
      {"-0", 0},
      // runs of digits around whole groups of eight
      {"1234567", 1234567},
      {"12345678", 12345678},
      {"123456789", 123456789},
      {"1234567890123456", 1234567890123456},
      {"12345678901234567", 12345678901234567},
      {"987654321098765432", 987654321098765432},
      {"1000000000000000001", 1000000000000000001},
      {"100000000.75", 100000000},
      {"3.9", 3},
      {"1e3", 1000},
      {"12.5E1", 125},
      {"2E-2", 0},
      {"1e400", 0},
      {"-1e400", 0},
      {"9.21e18", 0},
      {"9223372036854775808", 0},
      {"12345678901234567890", 0},
      {"\"5\"", 0},
      {"true", 0},
      {"[5]", 0},
      {"{\"v\":5}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    const qint64 before = tc.usageSeconds();
    // A finished task commits what its usage reports.
    feedBytes(std::string(R"({"header":{"event":"task-finished"},"payload":{"usage":{"duration":)") + c.duration +
              "}}}");
    EXPECT_EQ(tc.status(), QStringLiteral("qwen: finished"));
    EXPECT_EQ(tc.usageSeconds() - before, c.seconds);
  }
}

TEST_F(EventLinesTest, ReadsExactlyTheLinesThatAStrictParserReads) {
  // A Tingwu partial with numbers, escapes and nesting; its mutations either read (no entry)
  // or are plain finals (one entry each), as nlohmann's strict parser decides. (No mutation
  // makes a number too large for a double, which nlohmann alone refuses.)
  const std::string base =
      R"({"header":{"name":"TranscriptionResultChanged","status":20000000,"message_id":"m\"1"},)"
      R"("payload":{"index":1,"time":-5200,"begin_time":0.25,"result":"大家好\ud83d\ude00\n",)"
      R"("words":[{"text":"大家","startTime":1200,"endTime":1300,"x":[true,false,null]}],"speaker_id":null}})";
  const std::string inserts = "{}[],:\"\\ 0123456789.-+eEtfnux\xff\x80";
  std::mt19937 rng(11);
  std::vector<std::string> mutations;
  for (size_t i = 0; i < base.size(); ++i) mutations.push_back(base.substr(0, i) + base.substr(i + 1));
  for (int k = 0; k < 1500; ++k) {
    std::string m = base;
    const size_t at = rng() % m.size();
    const char c = inserts[rng() % inserts.size()];
    if (k % 2 == 0) {
      m.insert(m.begin() + long(at), c);
    } else {
      m[at] = c;
    }
    mutations.push_back(m);
  }
  int read = 0, plain = 0;
  for (const std::string& line : mutations) {
    if (line.empty() || line.front() != '{') continue;  // a status line or white space in front
    SCOPED_TRACE(line);
    const nlohmann::json strict = nlohmann::json::parse(line, nullptr, false);
    const bool isEvent = !strict.is_discarded() && strict.is_object();
    const size_t before = entries().size();
    feedBytes(line);
    ASSERT_EQ(entries().size(), before + (isEvent ? 0 : 1));
    if (!isEvent) {
      EXPECT_EQ(entries().back()->text, QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed());
    }
    ++(isEvent ? read : plain);
  }
  EXPECT_GT(read, 100);
  EXPECT_GT(plain, 100);
}

}  // namespace
}  // namespace parlivo::testing
