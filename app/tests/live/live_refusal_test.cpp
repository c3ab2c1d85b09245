// Services that refuse or cannot be reached, through the real core: a Qwen service that answers
// the task with "task-failed", a closed port, and a service that accepts every connection and
// drops it at once. What the transcript is told, the phase, the pill and the banner, and how
// often the core comes back.
#include <QElapsedTimer>
#include <atomic>

#include "async/clock.h"
#include "live_road_fixture.h"
#include "panel/subtitle_panel_state.h"

namespace parlivo::testing {
namespace {

class LiveRefusalTest : public LiveRoadFixture {
 protected:
  // The controller and a panel over it; every new status line of the transcript is recorded.
  LiveSessionController& makeWithPanel() {
    LiveSessionController& c = make();
    panel_ = std::make_unique<SubtitlePanelState>(&c, systemClock());
    QObject::connect(c.transcript(), &TranscriptController::changed, [this, &c] {
      const QString s = c.transcript()->statusText();
      if (!s.isEmpty() && (statuses.isEmpty() || statuses.last() != s)) statuses << s;
    });
    return c;
  }
  SubtitlePanelState& panel() { return *panel_; }
  void TearDown() override { panel_.reset(); }
  // Lets the event loop run for `ms`.
  static void runFor(int ms) {
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
  }

  QStringList statuses;

 private:
  std::unique_ptr<SubtitlePanelState> panel_;
};

TEST_F(LiveRefusalTest, AQwenServiceThatRefusesTheTaskEndsTheSessionWithItsReason) {
  struct Case {
    const char* message;  // empty: the event has none
    const char* notice;
    const char* banner;
  };
  const Case cases[] = {
      {"Invalid API-key provided.", "[stream] task failed: Invalid API-key provided. (InvalidApiKey)",
       "识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
      {"", "[stream] task failed: (InvalidApiKey)",
       "识别服务出错了：(InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.notice);
    // The handshake gets through; the answer to run-task is the refusal.
    QwenMock qwen(std::string("wrong-key"));
    qwen.refuse_tasks(std::make_pair(std::string("InvalidApiKey"), std::string(k.message)));
    ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("wrong-key"));
    ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
    statuses.clear();
    LiveSessionController& c = makeWithPanel();
    c.primary();
    ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::TaskError; }, std::chrono::seconds(15)));
    EXPECT_EQ(statuses, QStringList{QString::fromUtf8(k.notice)});
    EXPECT_TRUE(c.transcript()->entries().empty());
    EXPECT_EQ(panel().pillText(), QStringLiteral("服务错误"));
    EXPECT_EQ(panel().serviceError(), QString::fromUtf8(k.banner));
    EXPECT_EQ(panel().primaryText(), QStringLiteral("开始"));
    EXPECT_FALSE(c.streaming());

    // Five seconds later the core has not come back.
    runFor(5'000);
    EXPECT_EQ(qwen.server().connection_count(), 1u);
    EXPECT_EQ(c.phase(), Phase::TaskError);
    EXPECT_EQ(qwen.problems(), std::vector<std::string>{});
    TearDown();
    controller_->dispose();
    controller_.reset();
    await(core_->stopCapture());
  }
}

TEST_F(LiveRefusalTest, AClosedPortIsANetworkErrorAndTheStopClearsTheBanner) {
  std::string closed;
  {
    WsTestServer gone;
    closed = gone.url("/api-ws/v1/inference");
  }
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("some-key"));
  ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(closed));
  LiveSessionController& c = makeWithPanel();
  QElapsedTimer since;
  since.start();
  c.primary();
  ASSERT_TRUE(waitUntil([&] { return c.shownPhase() == Phase::NetError; }, std::chrono::seconds(15)));
  EXPECT_EQ(c.phase(), Phase::Transcribing);  // the meeting records on
  EXPECT_EQ(panel().pillText(), QStringLiteral("网络异常"));
  EXPECT_EQ(panel().serviceError(), QStringLiteral("网络中断，正在重连…"));
  EXPECT_EQ(panel().primaryText(), QStringLiteral("停止"));
  EXPECT_TRUE(c.isLive(SpeakerTag::Others));
  EXPECT_EQ(statuses, QStringList{QStringLiteral("[stream] reconnecting… (websocket connect)")});

  // It stays so while the core retries at its back-off's pace.
  runFor(int(std::max<qint64>(0, 6'000 - since.elapsed())));
  EXPECT_EQ(c.shownPhase(), Phase::NetError);
  EXPECT_EQ(panel().pillText(), QStringLiteral("网络异常"));

  c.primary();
  EXPECT_EQ(c.phase(), Phase::Idle);
  EXPECT_EQ(panel().pillText(), QStringLiteral("待机"));
  EXPECT_EQ(panel().serviceError(), QString());
  runFor(3'000);
  EXPECT_EQ(panel().serviceError(), QString());
  EXPECT_EQ(panel().pillText(), QStringLiteral("待机"));
}

// Each connection is closed by the service at its first audio: the core comes back at the
// back-off's pace (0, 2, 4.5, 8, 13.5 s with its 1.5 s offline periods), not every 2 s.
TEST_F(LiveRefusalTest, AServiceThatDropsEveryConnectionIsTriedAtTheBackoffsPace) {
  WsTestServer generic;
  generic.on_binary([&generic](size_t conn, const std::string&) { generic.close(conn); });
  const QString configPath = root_.path() + "/asr.json";
  writeFile(configPath, QByteArray::fromStdString(R"({"provider":"generic","generic":{"url":")" +
                                                  generic.url("/v1/listen") + R"(","token":""}})"));
  ScopedEnvVar configVar("ORVELLE_ASR_CONFIG", configPath.toUtf8());
  LiveSessionController& c = makeWithPanel();
  c.primary();
  ASSERT_TRUE(waitUntil([&] { return generic.connection_count() == 1; }, std::chrono::seconds(15)));
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(waitUntil([&] { return c.shownPhase() == Phase::NetError; }, std::chrono::seconds(15)));
  EXPECT_EQ(panel().pillText(), QStringLiteral("网络异常"));
  EXPECT_EQ(panel().serviceError(), QStringLiteral("识别会话结束，正在恢复…"));
  runFor(int(std::max<qint64>(0, 10'000 - since.elapsed())));
  EXPECT_EQ(generic.connection_count(), 4u);
  EXPECT_EQ(c.shownPhase(), Phase::NetError);
  c.primary();
}

}  // namespace
}  // namespace parlivo::testing
