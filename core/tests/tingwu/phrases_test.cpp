// Hot-word vocabulary synchronisation against the OpenAPI mock.
#include "tingwu/phrases.h"

#include <gtest/gtest.h>

#include "tingwu/mock/openapi_mock.h"

namespace orvelle::tingwu {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::tingwu::Call;
using test::tingwu::OpenApiMock;
using test::tingwu::ScopedEndpoint;

// The tests build the mock with the same key id and secret as literals, so a change here has to be
// made there too. std::nullopt means no security token.
const Credentials kCreds{"AKID-7", "VOCAB-SECRET-42", std::nullopt};
// The words are out of order and "b" comes twice. phrases_body turns them into {"a":2,"b":-3}, two
// entries, while the log lines say "(3 words)" because they count the list as it was passed.
const std::vector<Hotword> kWords = {{"b", 1}, {"a", 2}, {"b", -3}};

struct SyncRun {
  Result<std::string> id;
  std::string err;  // standard error during the call
};

// Calls sync_phrases with a fixed region and kWords while standard error is captured, so that a
// test can compare the log lines with the result. GoogleTest allows one capture of standard error
// at a time, so a caller must not hold one open.
SyncRun sync(const Credentials& creds, const std::optional<std::string>& id, const CallOptions& options = {}) {
  testing::internal::CaptureStderr();
  auto r = sync_phrases(creds, "cn-beijing", kWords, id, options);
  // Reading the captured text also ends the capture, which lets the next call in a loop start its
  // own.
  return {std::move(r), testing::internal::GetCapturedStderr()};
}

TEST(PhrasesBody, SortedLastOccurrenceWinsCompact) {
  // The first "b" has weight 1 and the last -3; only -3 is left. Comparing whole strings also
  // fixes the key order and the absence of spaces.
  EXPECT_EQ(phrases_body(kWords),
            R"({"Description":"Parlivo live hotwords","Name":"Parlivo","WordWeights":{"a":2,"b":-3}})");
  EXPECT_EQ(phrases_body({{"\xC3\xA9t\xC3\xA9", 5}, {"Zoom", 0}, {"a\"b", -6}, {" x ", 2}}),
            "{\"Description\":\"Parlivo live hotwords\",\"Name\":\"Parlivo\",\"WordWeights\":"
            "{\" x \":2,\"Zoom\":0,\"a\\\"b\":-6,\"\xC3\xA9t\xC3\xA9\":5}}");
  // With no words the key is still there and holds an empty object, not null.
  EXPECT_EQ(phrases_body({}), R"({"Description":"Parlivo live hotwords","Name":"Parlivo","WordWeights":{}})");
}

TEST(SyncPhrases, UpdateSucceedsInEachForm) {
  using M = OpenApiMock;
  // One sign of success is enough: Code as the text "0", Code as the number 0, or Data.Status
  // "SUCCEEDED". In the third form the status outweighs a Code that is not zero, and in the fourth
  // there is no Code at all.
  const CannedReply forms[] = {
      M::json_answer(200, {{"Code", "0"}}), M::json_answer(200, {{"Code", 0}}),
      M::json_answer(200, {{"Code", "Other"}, {"Data", {{"Status", "SUCCEEDED"}}}}),
      M::json_answer(500, {{"Data", {{"Status", "SUCCEEDED"}}}}),  // the status is not examined
  };
  for (const auto& reply : forms) {
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    // The guard needs a name: an unnamed temporary would end at the semicolon, before sync runs.
    // Declared after the mock, it is also destroyed before it.
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::UpdatePhrases, reply);
    const SyncRun run = sync(kCreds, "vocab-1");
    // ASSERT, because the next line dereferences the id. GoogleTest evaluates the streamed message
    // only on failure, so error() is read only when there is one.
    ASSERT_TRUE(run.id) << reply.body << ": " << run.id.error().report();
    EXPECT_EQ(*run.id, "vocab-1");
    EXPECT_EQ(run.err, "[hotword] updated vocabulary vocab-1 (3 words)\n");
    ASSERT_EQ(mock.calls().size(), 1u) << "no create after a good update";
    const auto calls = mock.calls();
    // A reference into the local list above, which therefore has to outlive it.
    const auto& sent = calls[0];
    EXPECT_EQ(sent.request.method, "PUT");
    // The id becomes the last path segment, with no query after it.
    EXPECT_EQ(sent.request.target, "/openapi/tingwu/v2/resources/phrases/vocab-1");
    EXPECT_EQ(sent.request.body, phrases_body(kWords));
    EXPECT_TRUE(mock.problems().empty()) << mock.problems().front();
  }
}

// When the update fails for whatever reason in the table, sync_phrases goes on to create a
// vocabulary and returns the new id, so the caller sees success and only the log tells of the
// failed update.
TEST(SyncPhrases, FailedUpdateFallsBackToCreate) {
  using M = OpenApiMock;
  CannedReply dropped;
  dropped.drop = true;
  struct Case {
    std::string name;
    CannedReply reply;
    std::string lines;  // update lines on standard error
  };
  // "00" and 0.0 do not count as a zero Code. A JSON answer that means failure is logged twice,
  // first as received and then in the "update v1 failed" line; an answer that cannot be parsed, or
  // a dropped connection, gives the second line only.
  const Case cases[] = {
      {"Code \"00\"", M::json_answer(200, {{"Code", "00"}}),
       "[hotword] UpdateTranscriptionPhrases failed: {\"Code\":\"00\"}\n"
       "[hotword] update v1 failed: UpdateTranscriptionPhrases failed: {\"Code\":\"00\"}\n"},
      {"Code \"1\"", M::service_error(400, "1", "nope"),
       "[hotword] UpdateTranscriptionPhrases failed: {\"Code\":\"1\",\"Message\":\"nope\",\"RequestId\":"},
      {"Code 0.0", M::json_answer(200, {{"Code", 0.0}, {"Data", {{"Status", "RUNNING"}}}}),
       "[hotword] UpdateTranscriptionPhrases failed: {\"Code\":0.0,\"Data\":{\"Status\":\"RUNNING\"}}\n"},
      {"unknown vocabulary (the mock's own answer)", CannedReply{}, "[hotword] UpdateTranscriptionPhrases failed: "},
      {"not JSON", M::text_answer(503, "busy"), "[hotword] update v1 failed: parse phrases response: busy\n"},
      {"dropped", dropped, "[hotword] update v1 failed: tingwu phrases request\n"},
  };
  for (const auto& c : cases) {
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    // An empty body without the drop flag marks the row where nothing is queued. The mock then
    // answers by itself, and v1 was never added to it. The drop flag is tested as well because the
    // dropped reply has an empty body too.
    if (!c.reply.body.empty() || c.reply.drop) mock.push_answer(Call::UpdatePhrases, c.reply);
    const SyncRun run = sync(kCreds, "v1");
    ASSERT_TRUE(run.id) << c.name << ": " << run.id.error().report();
    ASSERT_EQ(mock.calls(Call::CreatePhrases).size(), 1u) << c.name;
    EXPECT_EQ(mock.calls()[0].call, Call::UpdatePhrases);
    EXPECT_NE(*run.id, "v1") << c.name << ": the new vocabulary's id";
    // Position 0 means that the log starts with this text. Some rows give only a beginning, for
    // example up to "RequestId":, where the rest is not fixed by the table.
    EXPECT_EQ(run.err.find(c.lines), 0u) << c.name << ":\n" << run.err;
    // Needed for the rows whose expected text stops inside the first log line.
    EXPECT_NE(run.err.find("[hotword] update v1 failed: "), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("[hotword] created vocabulary " + *run.id + " (3 words)\n")) << run.err;
    EXPECT_TRUE(mock.problems().empty()) << c.name << ": " << mock.problems().front();
  }
}

// No id and an empty id are treated alike: no update is tried, and the single call goes to the
// path without an id segment.
TEST(SyncPhrases, WithoutAnIdOnlyCreates) {
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // An empty token is no token: the mock expects none, signed or sent.
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    const SyncRun run = sync(Credentials{"AKID-7", "VOCAB-SECRET-42", ""}, id);
    ASSERT_TRUE(run.id) << run.id.error().report();
    ASSERT_EQ(mock.calls().size(), 1u);
    EXPECT_EQ(mock.calls()[0].call, Call::CreatePhrases);
    EXPECT_EQ(mock.calls()[0].request.target, "/openapi/tingwu/v2/resources/phrases");
    EXPECT_EQ(run.err, "[hotword] created vocabulary " + *run.id + " (3 words)\n");
    EXPECT_TRUE(mock.problems().empty()) << mock.problems().front();
  }
}

// Nothing comes after a failed create, so its error is what the caller gets.
TEST(SyncPhrases, CreateFailures) {
  using M = OpenApiMock;
  CannedReply dropped;
  dropped.drop = true;
  // A reply cut at 8 fails while the answer is being read ("read phrases response"), whereas a
  // dropped connection fails in the request itself ("tingwu phrases request").
  CannedReply cut = M::phrases_created("p");
  cut.truncate_at = 8;
  struct Case {
    std::string name;
    CannedReply reply;
    std::string error;  // empty: success with id "p-500"
  };
  // Only a PhraseId that is non-empty text counts. Code "0" and "SUCCEEDED", enough for an update,
  // do not help a create without one; a usable PhraseId wins even over HTTP status 500.
  const Case cases[] = {
      {"no PhraseId", M::json_answer(200, {{"Code", "0"}, {"Data", {{"Status", "SUCCEEDED"}}}}),
       R"(CreateTranscriptionPhrases failed: {"Code":"0","Data":{"Status":"SUCCEEDED"}})"},
      {"empty PhraseId", M::json_answer(200, {{"Data", {{"PhraseId", ""}}}}),
       R"(CreateTranscriptionPhrases failed: {"Data":{"PhraseId":""}})"},
      {"numeric PhraseId", M::json_answer(200, {{"Data", {{"PhraseId", 7}}}}),
       R"(CreateTranscriptionPhrases failed: {"Data":{"PhraseId":7}})"},
      {"HTTP error with a PhraseId", M::json_answer(500, {{"Data", {{"PhraseId", "p-500"}}}}), ""},
      {"not JSON", M::text_answer(502, "<h1>Bad Gateway</h1>"), "parse phrases response: <h1>Bad Gateway</h1>"},
      {"dropped", dropped, "tingwu phrases request"},
      {"cut short", cut, "read phrases response"},
  };
  for (const auto& c : cases) {
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    mock.push_answer(Call::CreatePhrases, c.reply);
    const SyncRun run = sync(kCreds, std::nullopt);
    EXPECT_TRUE(mock.problems().empty()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(run.id) << c.name;
      EXPECT_EQ(*run.id, "p-500");
      continue;
    }
    ASSERT_FALSE(run.id) << c.name;
    EXPECT_EQ(run.id.error().message(), c.error) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test. A line is
    // logged only when the answer was JSON without a usable id; parse and transport errors are
    // returned without a log line.
    const bool has_line = c.error.rfind("CreateTranscriptionPhrases failed: ", 0) == 0;
    EXPECT_EQ(run.err, has_line ? "[hotword] " + c.error + "\n" : "") << c.name;
  }
}

// The id is put into the request path, where "a/b" would add a segment, "../tasks" would climb and
// "id?operation=stop" would start a query. Such an id is refused, not escaped, and unlike a failed
// update it does not lead to a create.
TEST(SyncPhrases, RefusesAVocabularyIdThatWouldChangeThePath) {
  for (const std::string id : {"../tasks", "a/b", "x y", "id?operation=stop", "v%2F1", "\xC3\xA9"}) {
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    const SyncRun run = sync(kCreds, id);
    ASSERT_FALSE(run.id) << id;
    EXPECT_EQ(run.id.error().message(), "vocabulary id is not made of the characters A-Z a-z 0-9 - . _ ~");
    EXPECT_TRUE(mock.calls().empty()) << id << ": refused before any request";
    EXPECT_EQ(run.err, "");
  }
  // Ids the service issues pass.
  OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
  ScopedEndpoint env(mock.endpoint());
  // The id holds a capital, a small letter, digits and all four permitted marks.
  mock.add_vocabulary("A-z_0.9~");
  EXPECT_TRUE(sync(kCreds, "A-z_0.9~").id);
  EXPECT_TRUE(mock.problems().empty());
}

// A bad region is found inside each step, so it is wrapped like a transport error. With an id, the
// update fails and is logged, then the create fails the same way and its error is returned without
// a log line.
TEST(SyncPhrases, ARefusedRegionFailsEachStepLikeAFailedRequest) {
  struct Case {
    std::optional<std::string> id;
    std::string lines;
  };
  const Case cases[] = {
      {"v1", "[hotword] update v1 failed: tingwu phrases request\n"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", std::nullopt});
    ScopedEndpoint env(mock.endpoint());
    // The helper sync() fixes the region, so the capture is done by hand. It is closed before the
    // first ASSERT, which could leave the test early.
    testing::internal::CaptureStderr();
    const auto id = sync_phrases(kCreds, "evil.example/x?", kWords, c.id);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().report(),
              "tingwu phrases request\n\nCaused by:\n    region is not made of the characters A-Z a-z 0-9 - . _ ~");
    EXPECT_EQ(err, c.lines);
    EXPECT_TRUE(mock.calls().empty());
  }
}

TEST(SyncPhrases, SecretsNeverReachErrorsOrLogs) {
  const Credentials creds{"AKID-7", "VOCAB-SECRET-42", "VOCAB-TOKEN-9"};
  OpenApiMock mock({"AKID-7", "VOCAB-SECRET-42", "VOCAB-TOKEN-9"});
  ScopedEndpoint env(mock.endpoint());
  // The service repeats both secrets in its message, and errors and log lines quote that message.
  const std::string echo = "key VOCAB-SECRET-42 token VOCAB-TOKEN-9";
  // Both steps have to fail: the update's answer shows up only in the log, the create's in the
  // returned error.
  mock.push_answer(Call::UpdatePhrases, OpenApiMock::service_error(403, "Forbidden", echo));
  mock.push_answer(Call::CreatePhrases, OpenApiMock::service_error(403, "Forbidden", echo));
  const SyncRun run = sync(creds, "v1");
  ASSERT_FALSE(run.id);
  EXPECT_TRUE(mock.problems().empty()) << mock.problems().front();
  for (const std::string& text : {run.id.error().report(), run.err}) {
    EXPECT_EQ(text.find("VOCAB-SECRET-42"), std::string::npos) << text;
    EXPECT_EQ(text.find("VOCAB-TOKEN-9"), std::string::npos) << text;
    // Without this check the two searches above would also pass on a text that had dropped the
    // message altogether.
    EXPECT_NE(text.find("key *** token ***"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvelle::tingwu
