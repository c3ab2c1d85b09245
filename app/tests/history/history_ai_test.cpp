// The AI panel and the segment summaries against a loopback chat-completions service and a
// real store: what each request carries, the answer or the error shown, the answer that
// arrives last, incremental segment summaries and the whole-meeting summary by segments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history_fixture.h"
#include "http_test_server.h"
#include "llm/ai_templates.h"
#include "llm/llm_service.h"
#include "kept_limits.h"

namespace parlivo::testing {
namespace {

using namespace std::chrono_literals;
using T = SpeakerTag;

// Builds the smallest completion body these tests need: one choice whose message holds the
// content. The explicit json::array keeps the outer braces a list, and dump() escapes the quotes
// and newlines of multi-line Markdown answers.
QByteArray answerWith(const std::string& content) {
  nlohmann::json body = {{"choices", nlohmann::json::array({{{"message", {{"content", content}}}}})}};
  return QByteArray::fromStdString(body.dump());
}

class HistoryAiTest : public PanelFixture {
 protected:
  // Constructed from the limits as they stand before SetUp overwrites them, so it has to stay a
  // member initialiser and not move below that assignment.
  KeptLimits keptLimits_{LlmService::limits};
  void SetUp() override {
    PanelFixture::SetUp();
    // The limits are static, so this assignment reaches beyond this fixture object.
    LlmService::limits = {2000ms, 5000ms, 10000ms, 4 * kMiB};
    // The standing reply, used whenever no answerOnce reply is queued; tests recognise it by its
    // text 默认回答.
    server_.answer("POST", "/v1/chat/completions", ScriptedAnswer::json(200, answerWith("默认回答")));
  }

  // Hides the base function rather than overriding it. The base open() without arguments would
  // still use the base services, which have no llmConfig, so openOn passes these explicitly.
  HistoryServices services() {
    HistoryServices s = PanelFixture::services();
    s.llmConfig = [this] { return LlmConfig{"sk-test", server_.baseUrl() + "/v1", "deepseek-chat"}; };
    return s;
  }

  // Opens the panel on the session with that id.
  HistoryPanelState* openOn(qint64 id) {
    HistoryPanelState* state = open(services());
    // openListed takes a position in the list, not an id, so the id is looked up first. An unknown
    // id opens nothing, and the wait below then reports the failure.
    for (int i = 0; i < state->sessionList().size(); ++i)
      if (state->sessionList()[i].id == id) state->openListed(i);
    EXPECT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));
    return state;
  }

  // System and user message of request n.
  std::pair<std::string, std::string> sent(int n) const {
    // Requests count from 0 in order of arrival, over the whole test and not since the last call.
    const auto body = nlohmann::json::parse(server_.requests().at(n).body.toStdString());
    return {body["messages"][0]["content"].get<std::string>(), body["messages"][1]["content"].get<std::string>()};
  }

  // Returns void because ASSERT_TRUE needs it. A timeout ends only this helper; the calling test
  // carries on with its next line.
  void waitIdle(HistoryPanelState* state) {
    ASSERT_TRUE(waitUntil([&] { return !state->aiBusy(); }));
  }

  HttpTestServer server_;
};

TEST_F(HistoryAiTest, SummaryTemplatesAndQuestions) {
  HistoryPanelState* state = openOn(seed("周会 10/12", weeklyMeeting()));
  // Queued before openAi, because opening the AI panel sends the minutes request by itself.
  server_.answerOnce(
      "POST", "/v1/chat/completions",
      ScriptedAnswer::json(200,
                           answerWith("## 会议纪要\n- 预算缺口 **二十万**\n- 下周复核\n\n| 事项 | 负责人 |\n|---|---|\n"
                                      "| 细化方案 | 王芳 |\n\n```\n缺口 = 200000\n```")));
  state->openAi();
  EXPECT_TRUE(state->aiOpen());
  EXPECT_TRUE(state->aiBusy());
  waitIdle(state);
  ASSERT_EQ(server_.requests().size(), 1);
  auto [system, user] = sent(0);
  EXPECT_EQ(system, aiTemplates()[0].prompt.toStdString()) << "the minutes prompt";
  EXPECT_NE(user.find("截图: （截图）第三季度预算表\n"), std::string::npos) << user;
  // The seeded screenshot line carries its full file path; only the marker and the recognised text
  // may be sent.
  EXPECT_EQ(user.find("/home/alice"), std::string::npos) << "no screenshot path reaches the model";
  EXPECT_EQ(user.find("[分段]"), std::string::npos);
  EXPECT_TRUE(state->aiText().startsWith("## 会议纪要"));
  ASSERT_TRUE(waitUntil([&] { return item("historyAiAnswer") != nullptr; }));
  screenshot("history-ai-answer-dark.png");
  ThemeFlag::setLight(true);
  screenshot("history-ai-answer-light.png");

  // A template sends its own prompt.
  state->runTemplate(1);
  waitIdle(state);
  std::tie(system, user) = sent(1);
  EXPECT_EQ(system, aiTemplates()[1].prompt.toStdString());
  EXPECT_EQ(state->aiText(), "默认回答");

  // A blank question asks nothing; another is sent trimmed and the field keeps it.
  state->setAskText("   ");
  await(state->_ask());
  // Still the summary and the template request; the blank question added none.
  EXPECT_EQ(server_.requests().size(), 2);
  state->setAskText("  预算缺口多少？ ");
  await(state->_ask());
  std::tie(system, user) = sent(2);
  // The question closes the message, after the transcript, so only the end is compared. Trimming
  // applies to what is sent, not to the field.
  EXPECT_TRUE(user.ends_with("\n\n问题：预算缺口多少？")) << user;
  EXPECT_EQ(state->askText(), "  预算缺口多少？ ");

  // A failure shows its message; the last answer stays underneath.
  server_.answerOnce("POST", "/v1/chat/completions", ScriptedAnswer::json(500, R"({"error":"busy"})"));
  await(state->_generateSummary());
  EXPECT_TRUE(state->hasAiError());
  EXPECT_TRUE(state->aiError().startsWith("大模型返回 500")) << state->aiError().toStdString();
  // This is the answer to the question above, which also got the standing reply.
  EXPECT_EQ(state->aiText(), "默认回答");
  EXPECT_TRUE(item("historyAiError"));
  state->closeAi();
  EXPECT_FALSE(item("historyAiPanel"));
}

TEST_F(HistoryAiTest, TheAnswerThatArrivesLastIsShown) {
  HistoryPanelState* state = openOn(seed("周会", weeklyMeeting()));
  // The two replies are handed out in queue order: the first request gets the one delayed by 400
  // ms, the second the immediate one, so they come back in reverse.
  ScriptedAnswer slow = ScriptedAnswer::json(200, answerWith("第一次"));
  slow.delay = 400ms;
  server_.answerOnce("POST", "/v1/chat/completions", slow);
  server_.answerOnce("POST", "/v1/chat/completions", ScriptedAnswer::json(200, answerWith("第二次")));
  state->openAi();
  // The first request must have reached the server before a second one starts; otherwise the
  // second could take the slow reply and the order under test would be lost.
  ASSERT_TRUE(server_.waitForRequests(1));
  state->closeAi();  // the request goes on
  state->openAi();   // and a second one starts
  ASSERT_TRUE(waitUntil([&] { return state->aiText() == "第二次"; }));
  // The later arrival replaces the newer question's answer: what counts is arrival, not the order
  // of asking. Waiting for 第二次 first proves that both were shown.
  ASSERT_TRUE(waitUntil([&] { return state->aiText() == "第一次"; }));
  EXPECT_FALSE(state->aiBusy());
}

TEST_F(HistoryAiTest, EmptyTranscriptFailsWithTheClientsMessage) {
  // Neither row yields a line for the model: the segment marker is dropped, and the screenshot has
  // only blanks after its path, which count as no recognised text.
  HistoryPanelState* state =
      openOn(seed("只有分段", {{T::Others, 1'000'000'000, 0, "[分段] 开场", "", {}, {}},
                               {T::Others, 1'000'000'001, 10, "[截图] /tmp/a.png\n  ", "", {}, {}}}));
  await(state->_generateSummary());
  EXPECT_EQ(state->aiError(), "转写内容为空");
  // The check comes before any network use, so the message is not a server error.
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(HistoryAiTest, SegmentSummariesFoldInOnlyNewRows) {
  const qint64 id = seed("分段会", {{T::SelfSpeaker, 1000, 0, "开场。", "", {}, {}},
                                    {T::SelfSpeaker, 2000, 60000, "第二段开始。", "", {}, {}},
                                    {T::Others, 1000, 119999, "第二段最后。", "", {}, {}},
                                    // stored after a later line: the greatest time counts
                                    {T::Others, 2000, 90000, "第二段后半。", "", {}, {}},
                                    {T::Others, 3000, 120000, "第三段。", "", {}, {}}});
  // The segments start at 0, 60,000 and 120,000 ms and are created before the panel opens the
  // session.
  await(core_->createSegment(id, "开场", 0));
  const qint64 second = await(core_->createSegment(id, "预算", 60000));
  const qint64 third = await(core_->createSegment(id, "收尾", 120000));
  HistoryPanelState* state = openOn(id);
  server_.answerOnce("POST", "/v1/chat/completions", ScriptedAnswer::json(200, answerWith("- 预算已讨论")));
  EXPECT_EQ(state->segments()[1].toMap().value("button").toString(), "生成摘要");

  // The second segment: from 60,000 up to 119,999 ms.
  state->summarizeSegment(second);
  EXPECT_TRUE(state->isSummarizing(second));
  EXPECT_TRUE(state->segments()[1].toMap().value("summarizing").toBool());
  ASSERT_TRUE(waitUntil([&] { return !state->isSummarizing(second); }));
  EXPECT_EQ(toasts_.takeLast(), "ok:已更新分段摘要");
  ASSERT_EQ(server_.requests().size(), 1);
  auto [system, user] = sent(0);
  // The lines keep their stored order, so the one at 119,999 ms precedes the one at 90,000. The
  // line at 120,000 belongs to the next segment, whose start is exclusive here.
  EXPECT_EQ(user, "已有摘要：\n（无）\n\n新增转写：\n我: 第二段开始。\n对方: 第二段最后。\n对方: 第二段后半。");
  QList<SegmentInfo> stored = await(core_->listSegments(id));
  EXPECT_EQ(stored[1].summary, "- 预算已讨论");
  // The greatest of 60,000, 119,999 and 90,000 is 119,999, which gives 120,000. Using the last row
  // would give 90,001, and the line at 119,999 would be folded in again.
  EXPECT_EQ(stored[1].summarizedUpto, 120000) << "the greatest folded time plus 1, not the last row's";
  EXPECT_EQ(state->segments()[1].toMap().value("button").toString(), "更新摘要");

  // Nothing new: no request.
  await(state->_summarizeSegment(second));
  EXPECT_EQ(toasts_.takeLast(), "ok:该分段已是最新");
  EXPECT_EQ(server_.requests().size(), 1);

  // The last segment has no upper bound; a later run folds in only what came since.
  await(state->_summarizeSegment(third));
  std::tie(system, user) = sent(1);
  EXPECT_EQ(user, "已有摘要：\n（无）\n\n新增转写：\n对方: 第三段。");
  // Written straight to the store behind the panel's back, so the session is closed and reopened
  // below to load the new line.
  await(core_->saveTranscript(id, HistoryRow{T::Others, 4000, 125000, "补充一句。", "", {}, {}, {}}));
  state->back();
  state->openListed(0);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));

  // A failing model call shows the failure and changes nothing stored.
  server_.answerOnce("POST", "/v1/chat/completions", ScriptedAnswer::json(502, "bad gateway"));
  await(state->_summarizeSegment(third));
  EXPECT_EQ(toasts_.takeLast(), "fail:生成摘要失败，请稍后重试");
  EXPECT_FALSE(state->isSummarizing(third));
  // Still the mark of the successful run, 120,000 + 1. Had the failed run moved it, the added line
  // would never be folded in.
  EXPECT_EQ(await(core_->listSegments(id))[2].summarizedUpto, 120001);

  // The retry starts from the stored summary and sends only the line at 125,000, the one row not
  // below 120,001.
  await(state->_summarizeSegment(third));
  // Takes the newest request, so the failed attempt before it need not be counted.
  std::tie(system, user) = sent(int(server_.requests().size()) - 1);
  EXPECT_EQ(user, "已有摘要：\n默认回答\n\n新增转写：\n对方: 补充一句。");
  EXPECT_EQ(await(core_->listSegments(id))[2].summarizedUpto, 125001);
}

TEST_F(HistoryAiTest, WholeMeetingBySegments) {
  // Seeded first, so it is listed second and is opened by position 1 further down.
  const qint64 bare = seed("无分段", {{T::SelfSpeaker, 1000, 10, "一句。", "", {}, {}}});
  const qint64 id = seed("整场", {{T::SelfSpeaker, 1000, 1000, "开场白。", "", {}, {}},
                                  {T::Others, 1000, 30000, "[笔记] 不进摘要", "", {}, {}},
                                  {T::Others, 2000, 30000, "中段发言。", "", {}, "王芳"},
                                  {T::Others, 3000, 50000, "结尾也算。", "", {}, {}},
                                  {T::Others, 4000, 50001, "之后的。", "", {}, {}}});
  const qint64 first = await(core_->createSegment(id, "开场", 0));
  // A stored summary stands in for its segment's lines: 开场白 is not sent, and the summary goes out
  // trimmed under its title.
  await(core_->saveSegmentSummary(first, "  开场摘要  ", 20000));
  await(core_->createSegment(id, "中段", 30000));
  // The closing time itself still belongs to the segment: the line at 50,000 is sent, the one at
  // 50,001 is not.
  await(core_->closeSegments(id, 50000));
  HistoryPanelState* state = openOn(id);
  await(state->_summarizeAllSegments());
  ASSERT_EQ(server_.requests().size(), 1);
  auto [system, user] = sent(0);
  EXPECT_EQ(system, aiTemplates()[0].prompt.toStdString());
  // The segment without a summary contributes its lines directly, with no title, and without the
  // note. A stored speaker name such as 王芳 replaces the channel label.
  EXPECT_EQ(user, "会议转写：\n【开场】\n开场摘要\n王芳: 中段发言。\n对方: 结尾也算。\n");

  // A session without segments has nothing to summarise and asks nothing.
  state->back();
  state->openListed(1);
  // Compares the id as well, so the session opened earlier cannot satisfy the wait.
  ASSERT_TRUE(waitUntil([&] { return state->openSession() && state->openSession()->id == bare && !state->loading(); }));
  await(state->_summarizeAllSegments());
  EXPECT_EQ(toasts_.takeLast(), "fail:还没有分段内容，请先新建分段");
  EXPECT_EQ(server_.requests().size(), 1);
}

}  // namespace
}  // namespace parlivo::testing
