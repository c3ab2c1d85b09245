// The language-model client against a loopback chat-completions service: the request byte for
// byte, each operation's prompts, the answer and every failure's message; and its configuration.
#include "llm/llm_service.h"

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "http_test_server.h"
#include "llm/ai_templates.h"
#include "kept_limits.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// `content` is pasted in as raw JSON, so the caller brings the quotes of a string itself, or
// passes `null` to get a message without text.
QByteArray answerWith(const char* content) {
  return QByteArray(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)") + content +
         R"(}}],"usage":{"total_tokens":3}})";
}

class LlmServiceTest : public ::testing::Test {
 protected:
  // Member initialisers run before the constructor body, so this receives the shared static limits
  // before the body replaces them.
  KeptLimits keptLimits_{LlmService::limits};
  LlmServiceTest() {
    // The 300 ms entry is the one the time-out case below meets and finds named in its message.
    LlmService::limits = {2000ms, 300ms, 10000ms, 4 * kMiB};
    // Default answer for each test. The blanks and the JSON escape `\n` around the text let a chat
    // result of exactly "回答" prove that the answer is trimmed.
    server_.answer("POST", "/v1/chat/completions", ScriptedAnswer::json(200, answerWith(R"("  回答 \n")")));
  }

  // The doubled slash after `/v1` is deliberate: requests built from this configuration must still
  // arrive at `/v1/chat/completions`.
  LlmConfig config(const QString& model = "deepseek-chat") const {
    return LlmConfig{"sk-test-key", server_.baseUrl() + "/v1//", model};
  }
  // The two messages of the one request so far.
  std::pair<std::string, std::string> sentMessages() const {
    // Reads the latest recorded request, so a test can call this after each of several operations.
    // At least one request must have been made, as `back()` needs a non-empty list.
    const Json body = Json::parse(server_.requests().back().body.toStdString());
    return {body["messages"][0]["content"].get<std::string>(), body["messages"][1]["content"].get<std::string>()};
  }
  // Runs the task to its end and turns its exception into text. Only LlmException is caught, so an
  // error of another type escapes and fails the test; the closing "no failure" matches none of the
  // expected messages.
  QString failureOf(QCoro::Task<QString>&& task) {
    try {
      await(std::move(task));
    } catch (const LlmException& e) {
      return e.message();
    }
    return "no failure";
  }

  HttpTestServer server_;
};

TEST_F(LlmServiceTest, TheRequestByteForByte) {
  EXPECT_EQ(await(LlmService::chat(config(), "  你好？ ")), "回答");
  ASSERT_EQ(server_.requests().size(), 1);
  const RecordedRequest& r = server_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-key");
  // Compared as bytes, not as parsed JSON, so the order of the fields and the spelling of 0.3 are
  // fixed too. The question arrives without its outer blanks.
  EXPECT_EQ(r.body, QByteArray(R"({"model":"deepseek-chat","messages":[{"role":"system","content":")") +
                        "你是简洁准确的中文助理。本次提问未附带会议内容。" +
                        R"("},{"role":"user","content":"你好？"}],"temperature":0.3,"stream":false})");
}

TEST_F(LlmServiceTest, EndpointDropsTrailingSlashes) {
  for (const char* base : {"https://api.deepseek.com", "https://api.deepseek.com/", "https://api.deepseek.com///"})
    EXPECT_EQ(LlmService::_endpoint(base), "https://api.deepseek.com/chat/completions") << base;
}

TEST_F(LlmServiceTest, EachOperationsPrompts) {
  // Blank lines vanish, the others are trimmed and each gets a newline, which turns these four
  // entries into the two-line transcript below.
  const QStringList lines{"  第一句 ", "", "   ", "第二句"};
  const std::string transcript = "第一句\n第二句\n";

  await(LlmService::ask(config(), lines, "  谁发言了？ "));
  auto [system, user] = sentMessages();
  EXPECT_TRUE(system.starts_with("你是会议助手。只根据给定的会议转写回答问题；"));
  // The transcript already ends in a newline, so with the two added here three newlines stand
  // before the question.
  EXPECT_EQ(user, "会议转写：\n" + transcript + "\n\n问题：谁发言了？");

  // The caller's prompt becomes the system message unchanged, and the trimmed focus is appended to
  // the user message.
  await(LlmService::template_(config(), "PROMPT", lines, "  预算部分 "));
  std::tie(system, user) = sentMessages();
  EXPECT_EQ(system, "PROMPT");
  EXPECT_EQ(user, "会议转写：\n" + transcript + "\n\n只聚焦/总结以下范围：预算部分");

  // A focus of blanks counts as none, so no focus sentence follows the transcript. The system
  // prompt is that of the first template, which ties this operation to the list's order.
  await(LlmService::summarize(config(), lines, "   "));
  std::tie(system, user) = sentMessages();
  EXPECT_EQ(system, aiTemplates()[0].prompt.toStdString());
  EXPECT_EQ(user, "会议转写：\n" + transcript);

  // A blank earlier summary is replaced by （无）. One with text goes out with its outer blanks
  // intact, as the next call shows, and so does the new text.
  await(LlmService::compress(config(), " \n ", "新的内容"));
  std::tie(system, user) = sentMessages();
  EXPECT_TRUE(system.starts_with("你是会议记录压缩器。"));
  EXPECT_EQ(user, "已有摘要：\n（无）\n\n新增转写：\n新的内容");
  await(LlmService::compress(config(), " 旧摘要 ", " 新 "));
  EXPECT_EQ(sentMessages().second, "已有摘要：\n 旧摘要 \n\n新增转写：\n 新 ");

  await(LlmService::translate(config(), " 안녕하세요 ", "中文"));
  std::tie(system, user) = sentMessages();
  EXPECT_EQ(system, "你是专业同传翻译。把用户给的字幕翻译成中文，只输出译文，不要解释、不要加引号。");
  EXPECT_EQ(user, " 안녕하세요 ");
}

TEST_F(LlmServiceTest, TranslateUsesTheConfiguredModel) {
  await(LlmService::translate(config("my-model"), "hi", "中文"));
  EXPECT_EQ(Json::parse(server_.requests().back().body.toStdString())["model"], "my-model");
  // Without a configured model the translation names its own default instead of sending an empty
  // one.
  await(LlmService::translate(config(""), "hi", "中文"));
  EXPECT_EQ(Json::parse(server_.requests().back().body.toStdString())["model"], "deepseek-flash");
}

TEST_F(LlmServiceTest, FailuresCarryTheirMessages) {
  ScriptedAnswer hang;
  hang.hang = true;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    QString message;  // exact, or a prefix when it ends with "…"
  };
  // Three kinds of failure are told apart: a status other than 200 quotes code and body, an answer
  // without choices quotes the body, and a choice without usable text has a fixed message. Where
  // the rest of the message is a parser's wording, only the prefix is compared.
  const Case cases[] = {
      {"401", ScriptedAnswer::json(401, R"({"error":"bad key"})"), R"(大模型返回 401: {"error":"bad key"})"},
      {"500", ScriptedAnswer::text(500, "oops"), "大模型返回 500: oops"},
      {"no choices", ScriptedAnswer::json(200, R"({"choices":[]})"), R"(大模型返回为空: {"choices":[]})"},
      {"choices missing", ScriptedAnswer::json(200, R"({"id":1})"), R"(大模型返回为空: {"id":1})"},
      {"content null", ScriptedAnswer::json(200, answerWith("null")), "大模型返回空内容"},
      {"content blank", ScriptedAnswer::json(200, answerWith(R"(" \n ")")), "大模型返回空内容"},
      {"no message", ScriptedAnswer::json(200, R"({"choices":[{"index":0}]})"), "大模型返回空内容"},
      {"not JSON", ScriptedAnswer::text(200, "<html>"), "调用大模型失败: …"},
      {"not an object", ScriptedAnswer::json(200, "[1]"), "调用大模型失败: …"},
      {"not UTF-8", ScriptedAnswer::json(200, "\xff\xfe"), "调用大模型失败: …"},
      {"time-out", hang, "调用大模型失败: no answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answerOnce("POST", "/v1/chat/completions", c.answer);
    const QString message = failureOf(LlmService::chat(config(), "q"));
    // The ellipsis is a single UTF-16 unit, so chopping one leaves exactly the prefix.
    if (c.message.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(message.startsWith(c.message.chopped(1))) << message.toStdString();
    else
      EXPECT_EQ(message, c.message);
  }
  // A refused connection.
  LlmConfig closed = config();
  closed.baseUrl = "http://127.0.0.1:1";
  EXPECT_TRUE(failureOf(LlmService::chat(closed, "q")).startsWith("调用大模型失败: "));
}

TEST_F(LlmServiceTest, EmptyInputIsRefusedBeforeAnyRequest) {
  LlmConfig noKey = config();
  noKey.apiKey.clear();
  const QString noKeyMessage = "AI 暂不可用：未获取到服务端下发的密钥（请联网后重新打开应用）";
  EXPECT_EQ(failureOf(LlmService::chat(noKey, "q")), noKeyMessage);
  EXPECT_EQ(failureOf(LlmService::compress(noKey, "", "x")), noKeyMessage);
  EXPECT_EQ(failureOf(LlmService::translate(noKey, "x", "English")), noKeyMessage);
  EXPECT_EQ(failureOf(LlmService::chat(config(), "  \n")), "内容为空");
  EXPECT_EQ(failureOf(LlmService::ask(config(), {" ", ""}, "q")), "转写内容为空");
  EXPECT_EQ(failureOf(LlmService::template_(config(), "P", {}, "")), "转写内容为空");
  EXPECT_EQ(failureOf(LlmService::summarize(config(), {}, "")), "转写内容为空");
  // Checked after all the calls above, so it covers each refusal: none of them may reach the
  // server.
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(LlmServiceTest, TheTranscriptIsCutAtALineBoundaryBelowTheLimit) {
  // 9,999 units and a newline per line: four lines make exactly 40,000.
  const QString line(9999, QChar(u'字'));
  // The limit is inclusive: four lines of 9,999 + 1 units make 40,000 and stay, while "x" and its
  // newline would make 40,002 and are left out.
  QString transcript = LlmService::_transcript({line, line, line, line, "x"});
  EXPECT_EQ(transcript.size(), 40'000);
  EXPECT_TRUE(transcript.endsWith(line + "\n"));
  // A long line stops the walk even if later ones would fit.
  const QString longer(10'000, QChar(u'字'));
  // Three lines give 30,000; the longer one needs 10,001 and would reach 40,001. "short" with its
  // newline would fit in 6 units but is no longer looked at.
  transcript = LlmService::_transcript({line, line, line, longer, "short"});
  EXPECT_EQ(transcript.size(), 30'000);
  EXPECT_FALSE(transcript.contains("short"));
  // Units, not characters: a character outside the basic plane counts twice.
  const QString emoji = QString::fromUtf8("😀").repeated(20'000);
  // 20,000 emoji are 40,000 units, and the newline makes 40,001. Since lines are never split, a
  // first line that is too long leaves an empty transcript.
  EXPECT_EQ(LlmService::_transcript({emoji}), "");
}

class LlmConfigTest : public ConfigFixture {};

TEST_F(LlmConfigTest, KeyAddressAndModel) {
  // The built-in default: no key, the public address, "deepseek-flash".
  LlmConfig c = LlmConfig::load();
  EXPECT_EQ(c.apiKey, "");
  EXPECT_EQ(c.baseUrl, "https://api.deepseek.com");
  EXPECT_EQ(c.model, "deepseek-flash");
  {
    ScopedEnvVar key("DEEPSEEK_API_KEY", QByteArray("ENV-KEY"));
    EXPECT_EQ(LlmConfig::load().apiKey, "ENV-KEY");
    // An empty key in the file does not hide the one from the environment. The missing model
    // becomes "deepseek-chat", not the "deepseek-flash" used when there is no file.
    writeFile(cwd() + "/config/asr.json", R"({"llm":{"apiKey":"","baseUrl":"https://llm.test/v1"}})");
    c = LlmConfig::load();
    EXPECT_EQ(c.apiKey, "ENV-KEY");
    EXPECT_EQ(c.baseUrl, "https://llm.test/v1");
    EXPECT_EQ(c.model, "deepseek-chat");
    // A key in the file that is not empty wins over the environment.
    writeFile(cwd() + "/config/asr.json", R"({"llm":{"apiKey":"FILE-KEY","model":"m1"}})");
    c = LlmConfig::load();
    EXPECT_EQ(c.apiKey, "FILE-KEY");
    EXPECT_EQ(c.model, "m1");
  }
  writeFile(cwd() + "/config/asr.json", R"({"provider":"generic"})");
  // The file has no `llm` section, yet its presence is enough to switch the default model. The
  // environment key ended with the block above.
  c = LlmConfig::load();
  EXPECT_EQ(c.apiKey, "");
  EXPECT_EQ(c.model, "deepseek-chat");
  // A remote configuration can hand out the key.
  writeRemoteCache(Json::parse(R"({"llm":{"apiKey":"REMOTE-KEY"}})"), systemClock().nowEpochMs());
  // The local file is still in place and names no key, so the key can only come from the remote
  // copy.
  EXPECT_EQ(LlmConfig::load().apiKey, "REMOTE-KEY");
}

}  // namespace
