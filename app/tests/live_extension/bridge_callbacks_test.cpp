// The extension's commands and page questions against a stand-in panel and a loopback
// chat-completions server; the page title picking speaker groups; status and greeting pushes.
#include "live_extension/bridge_callbacks.h"

#include "extension_fixture.h"
#include "http_test_server.h"
#include "llm/llm_service.h"
#include "speakers/speaker_groups.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Builds the smallest chat-completions body used here: one choice holding one assistant message.
QByteArray chatAnswer(const std::string& content) {
  const json body = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return QByteArray::fromStdString(body.dump());
}

class BridgeCallbacksTest : public TranscriptTest {
 protected:
  BridgeCallbacksTest() {
    SpeakerGroups::resetForTests();
    llm.answer("POST", "/chat/completions", ScriptedAnswer::json(200, chatAnswer("**要点**")));
  }
  ~BridgeCallbacksTest() override { SpeakerGroups::resetForTests(); }

  BridgePanel panel() {
    BridgePanel p;
    p.core = shared;
    p.transcript = &tc;
    p.prefs = &prefs;
    p.clock = &clock;
    p.mounted = [this] { return mounted; };
    p.streaming = [this] { return streaming; };
    // Acts like a single start/stop button: after 10 ms on the fake clock it flips `streaming`, or
    // leaves it alone when primaryWorks is false. The body reads `this` from the closure after the
    // sleep, so whoever holds the closure must outlive a suspended call.
    p.primary = [this]() -> QCoro::Task<> {
      ++primaries;
      co_await clock.sleep(10ms);
      if (primaryWorks) streaming = !streaming;
    };
    p.sessionId = [this] { return sessionId; };
    p.sessionTitle = [this] { return sessionTitle; };
    p.transcribing = [this] { return transcribing; };
    p.askSummary = [this] { ++summaries; };
    // Built anew on each call, so clearing apiKey affects the very next question. The address is
    // that of the local test server.
    p.llmConfig = [this] { return LlmConfig{apiKey, llm.baseUrl(), "deepseek-chat"}; };
    return p;
  }
  // Starts the command first, then moves time past the 10 ms that `primary` sleeps, then collects
  // the result. Awaiting before the advance would hang, as nothing else moves the fake clock.
  // Nothing returned means success; a text is the complaint.
  std::optional<QString> command(const QString& name) {
    auto task = callbacks->_handleBridgeCommand(name);
    clock.advance(20ms);
    return await(std::move(task));
  }

  HttpTestServer llm;
  RecordingBridge bridge;
  // The empty deleter gives a shared pointer without ownership: `core` belongs to the fixture and
  // must not be deleted through it.
  std::shared_ptr<CoreClient> shared{&core, [](CoreClient*) {}};
  bool mounted = true, streaming = false, primaryWorks = true, transcribing = false;
  int primaries = 0, summaries = 0;
  std::optional<qint64> sessionId;
  std::optional<QString> sessionTitle;
  QString apiKey = "sk-test";
  // Comes last because panel() copies `shared` and the callbacks take `bridge`, so both must exist
  // by then; it is also destroyed before them.
  std::unique_ptr<BridgeCallbacks> callbacks = std::make_unique<BridgeCallbacks>(panel(), bridge);
};

TEST_F(BridgeCallbacksTest, Commands) {
  // "summary" on an empty transcript.
  EXPECT_EQ(command("summary"), "还没有可总结的内容");
  EXPECT_EQ(summaries, 0);
  final(kOthers, "我们开始吧");
  EXPECT_EQ(command("summary"), std::nullopt);
  EXPECT_EQ(summaries, 1);

  EXPECT_EQ(command("foo"), "未知命令：foo");
  EXPECT_EQ(command(""), "未知命令：");

  // "stop" while idle and "start" while running succeed and change nothing.
  EXPECT_EQ(command("stop"), std::nullopt);
  // Since `primary` only toggles, calling it for a "stop" while idle would start a recording; the
  // count proves it was not called.
  EXPECT_EQ(primaries, 0);
  streaming = true;
  EXPECT_EQ(command("start"), std::nullopt);
  EXPECT_EQ(primaries, 0);

  EXPECT_EQ(command("stop"), std::nullopt);
  EXPECT_EQ(primaries, 1);
  EXPECT_FALSE(streaming);
  EXPECT_EQ(command("start"), std::nullopt);
  EXPECT_TRUE(streaming);

  // A start or stop that did not take.
  primaryWorks = false;
  // `streaming` is still true after `primary` has finished, which is how a stop that did not take
  // shows.
  EXPECT_EQ(command("stop"), "停止失败，请重试");
  streaming = false;
  EXPECT_EQ(command("start"), "未能开始：请检查麦克风/系统音频权限");
  // The panel went away while it started: no complaint.
  auto pending = callbacks->_handleBridgeCommand("start");
  // The panel goes away after the command began but before the 10 ms are over. `primaryWorks` is
  // still false, so a mounted panel would have got the permission message here.
  mounted = false;
  clock.advance(20ms);
  EXPECT_EQ(await(std::move(pending)), std::nullopt);
}

TEST_F(BridgeCallbacksTest, SegmentCommand) {
  EXPECT_EQ(command("segment"), "请先开始记录");
  sessionId = 42;
  final(kOthers, "第一段", 0, 4200);
  // Two segments already exist, so the next one is titled "分段 3".
  binding->reply("api::storage::list_segments", json::array({{{"id", 1},
                                                              {"sessionId", 42},
                                                              {"seq", 1},
                                                              {"title", "分段 1"},
                                                              {"startMs", 0},
                                                              {"endMs", nullptr},
                                                              {"summary", ""},
                                                              {"summarizedUpto", 0}},
                                                             {{"id", 2},
                                                              {"sessionId", 42},
                                                              {"seq", 2},
                                                              {"title", "分段 2"},
                                                              {"startMs", 100},
                                                              {"endMs", nullptr},
                                                              {"summary", ""},
                                                              {"summarizedUpto", 0}}}));
  binding->reply("api::storage::create_segment", 3);
  // Read before the command, which appends a marker that then becomes the last entry. The new
  // segment starts at this time, the end of the last line.
  const qint64 end = entries().back()->endMs;
  EXPECT_EQ(command("segment"), std::nullopt);
  EXPECT_EQ(binding->argsOf("api::storage::create_segment"), (QList<json>{json::array({42, "分段 3", end})}));
  EXPECT_TRUE(entries().back()->isSegmentMarker);
  EXPECT_EQ(entries().back()->text, "分段 3");
}

TEST_F(BridgeCallbacksTest, PageQuestions) {
  // Nothing usable: no call to the language model.
  EXPECT_EQ(await(callbacks->_handlePageAsk("  ", "\n", {})), "没有可用的内容");
  EXPECT_TRUE(llm.requests().isEmpty());

  const QVariantMap page{{"title", "周会 - Meet"}, {"url", "https://meet.example/abc"}, {"meetingId", "abc"}};
  EXPECT_EQ(await(callbacks->_handlePageAsk(" 这页讲了什么？ ", "  第三季度目标 ", page)), "**要点**");
  ASSERT_EQ(llm.requests().size(), 1);
  const json body = json::parse(llm.requests()[0].body.toStdString());
  EXPECT_EQ(body["messages"][0]["content"], "你是会议中的 AI 助手，用简洁的中文回答，必要时分点。");
  const std::string user = body["messages"][1]["content"];
  // Only this block is matched, so the text around it may change. It fixes the order of title,
  // address, selection and question, the last two trimmed.
  EXPECT_NE(
      user.find(
          "页面标题：周会 - Meet\n网址：https://meet.example/abc\n选中内容：\n第三季度目标\n问题：这页讲了什么？"),
      std::string::npos)
      << user;
  EXPECT_NE(user.find("网页上下文"), std::string::npos) << user;

  // No key: no call.
  apiKey.clear();
  EXPECT_EQ(await(callbacks->_handlePageAsk("q", "", page)), "AI 暂不可用（未配置密钥）");
  EXPECT_EQ(llm.requests().size(), 1);

  // A failing service reaches the server as an error.
  apiKey = "sk-test";
  // Replaces the answer set in the constructor for the same route.
  llm.answer("POST", "/chat/completions", ScriptedAnswer::json(500, "{}"));
  EXPECT_THROW(await(callbacks->_handlePageAsk("q", "", page)), LlmException);
}

TEST_F(BridgeCallbacksTest, PageTitlePicksSpeakerGroups) {
  binding->reply("api::diarize::list_voiceprints",
                 json::array({{{"id", 1}, {"name", "张三"}, {"dim", 192}, {"groups", "产品组, 设计组"}},
                              {{"id", 2}, {"name", "李四"}, {"dim", 192}, {"groups", "销售组"}}}));
  callbacks->_handlePageContext({{"title", "   "}});
  callbacks->_handlePageContext({{"url", "https://x"}});
  // Lets queued work run, so that the zero below is not just a call that has yet to happen.
  FakeClock::settle();
  EXPECT_EQ(binding->count("api::diarize::list_voiceprints"), 0);
  callbacks->_handlePageContext({{"title", "  产品组 周会  "}});
  // The handler hands back no result, so the test watches the shared group list instead.
  ASSERT_TRUE(waitUntil([] { return !SpeakerGroups::active().isEmpty(); }));
  // Each group is matched on its own: "设计组" belongs to the same voiceprint but is not in the
  // title, so it stays out.
  EXPECT_EQ(SpeakerGroups::active(), QStringList{"产品组"});
}

TEST_F(BridgeCallbacksTest, StatusAndGreeting) {
  callbacks->syncBridge();
  sessionId = 12;
  sessionTitle = "周会";
  transcribing = true;
  callbacks->syncBridge();
  // The numeric session id goes out as text, 12 becoming "12", and missing values stay empty.
  EXPECT_EQ(bridge.statuses, (std::vector<RecordingBridge::Status>{{false, std::nullopt, std::nullopt},
                                                                   {true, QString("周会"), QString("12")}}));

  // The greeting goes out 400 ms after entering transcribing, at most every 15 s.
  callbacks->maybeAutoAnnounce();
  clock.advance(399ms);
  EXPECT_TRUE(bridge.announces.empty());
  clock.advance(1ms);
  EXPECT_EQ(bridge.announces, std::vector<bool>{true});
  // On the test's own time line the first request came at 0 s, the refused one comes at 10.4 s and
  // the accepted one at 15.4 s, greeting at 15.8 s.
  clock.advance(10'000ms);
  callbacks->maybeAutoAnnounce();
  clock.advance(1'000ms);
  EXPECT_EQ(bridge.announces.size(), 1);
  clock.advance(4'000ms);
  callbacks->maybeAutoAnnounce();
  clock.advance(400ms);
  EXPECT_EQ(bridge.announces.size(), 2);
  // Switched off in the settings: never.
  bridge.announce = false;
  // Longer than the 15 s gap, so only the switched-off setting can hold the greeting back.
  clock.advance(20'000ms);
  callbacks->maybeAutoAnnounce();
  clock.advance(1'000ms);
  EXPECT_EQ(bridge.announces.size(), 2);
}

}  // namespace
