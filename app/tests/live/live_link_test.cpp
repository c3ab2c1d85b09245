// What the panel makes of the core's notices about a channel's connection: a refused task ends
// in the service-error phase with the service's reason; lost connections show the network error
// on the pill once no open stream is connected, while the meeting records on (its phase stays
// transcribing, no notice); the service answering again is the way back, and a stop clears the
// banner.
#include <gtest/gtest.h>

#include "live_fixture.h"
#include "panel/subtitle_panel_state.h"

namespace parlivo::testing {
namespace {

const QString kReconnecting = QStringLiteral("[stream] reconnecting… (websocket connect)");
const QString kQwenStarted = QStringLiteral(R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})");

class LiveLinkTest : public LiveFixture {
 protected:
  SubtitlePanelState& panel() {
    if (!panel_) panel_ = std::make_unique<SubtitlePanelState>(&c(), clock);
    return *panel_;
  }
  void TearDown() override { panel_.reset(); }

 private:
  std::unique_ptr<SubtitlePanelState> panel_;
};

TEST_F(LiveLinkTest, ARefusedTaskEndsInTheServiceErrorPhaseWithTheReason) {
  struct Case {
    const char* name;
    bool duringStart;  // the refusal arrives during the capture checks, before anyone listens
    const char* notice;
    const char* banner;
  };
  const Case cases[] = {
      {"a message and a code, while transcribing", false,
       "[stream] task failed: Invalid API-key provided. (InvalidApiKey)",
       "识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
      {"a message and a code, during the start", true,
       "[stream] task failed: Invalid API-key provided. (InvalidApiKey)",
       "识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
      {"a code only, during the start", true, "[stream] task failed: (InvalidApiKey)",
       "识别服务出错了：(InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    notices.clear();
    make();
    if (k.duringStart) {
      c().primary();
      clock.advance(Millis(100));
      ASSERT_EQ(c().phase(), Phase::Capturing);
    } else {
      start();
      ASSERT_EQ(c().phase(), Phase::Transcribing);
    }
    binding->emitLine(kStartQwen, QString::fromUtf8(k.notice));
    binding->endStream(kStartQwen);
    clock.advance(Millis(3000));
    EXPECT_EQ(c().phase(), Phase::TaskError);
    EXPECT_FALSE(c().streaming());
    EXPECT_EQ(panel().pillText(), QStringLiteral("服务错误"));
    EXPECT_EQ(panel().primaryText(), QStringLiteral("开始"));
    EXPECT_EQ(panel().serviceError(), QString::fromUtf8(k.banner));
    EXPECT_EQ(panel().emptyState().value(QStringLiteral("text")).toString(),
              QString::fromUtf8(k.banner) + QStringLiteral("\n已保留本地音频；点上方「开始」重试。"));
    EXPECT_EQ(notices, QStringList{"识别异常"});
    // The stream is over: nothing is restarted behind the user's back.
    EXPECT_EQ(calls(kStartQwen), 1);
    TearDown();
    controller.reset();
    binding->clearCalls();
    clock.advance(Millis(61'000));  // past the error notice's cooldown
  }
}

// Lines of the channels' streams, one after the other, and the shown phase and pill after each.
TEST_F(LiveLinkTest, NoConnectedChannelShowsTheNetworkErrorAndAnAnswerEndsIt) {
  struct Step {
    int stream;        // index of the channel's stream: 0 for "对方", 1 for "我"
    const char* line;  // null: the stream ends
    Phase shown;
    const char* pill;
    const char* banner;
  };
  struct Case {
    const char* name;
    bool generic;
    bool both;  // "我" enabled as well
    std::vector<Step> steps;
  };
  const char* const reconnecting = "[stream] reconnecting… (websocket connect)";
  const char* const started = R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})";
  const char* const partial =
      R"({"header":{"task_id":"q","event":"result-generated"},"payload":{"output":{"sentence":{"text":"我们","end_time":0}}}})";
  const Case cases[] = {
      {"the only channel reconnects",
       false,
       false,
       {{0, reconnecting, Phase::NetError, "网络异常", "网络中断，正在重连…"},
        {0, reconnecting, Phase::NetError, "网络异常", "网络中断，正在重连…"},
        {0, started, Phase::Transcribing, "转写中", ""}}},
      {"a plain answer after a reconnect",
       true,
       false,
       {{0, reconnecting, Phase::NetError, "网络异常", "网络中断，正在重连…"},
        {0, "重连之后的一句", Phase::Transcribing, "转写中", ""}}},
      {"one of two channels reconnects, then the other",
       false,
       true,
       {{1, reconnecting, Phase::Transcribing, "转写中", "网络中断，正在重连…"},
        {0, reconnecting, Phase::NetError, "网络异常", "网络中断，正在重连…"},
        // The status line is the other channel's; this one answers and is connected again.
        {1, partial, Phase::Transcribing, "转写中", "网络中断，正在重连…"},
        {0, started, Phase::Transcribing, "转写中", ""}}},
      {"the connected channel's stream ends while the other reconnects",
       false,
       true,
       {{1, reconnecting, Phase::Transcribing, "转写中", "网络中断，正在重连…"},
        {0, nullptr, Phase::NetError, "网络异常", "网络中断，正在重连…"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.generic) {
      config = AsrConfig{};
      config.startAs<GenericStartConfig>()->url = QStringLiteral("ws://127.0.0.1:9/v1/listen");
    } else {
      useQwen();
    }
    const QString function = k.generic ? kStartStreaming : kStartQwen;
    const int first = binding->sinkCount(function);  // streams of earlier cases come before
    make();
    if (k.both) c().toggleChannel("selfSpeaker");
    start();
    ASSERT_EQ(c().phase(), Phase::Transcribing);
    for (const Step& s : k.steps) {
      SCOPED_TRACE(s.line ? s.line : "(end)");
      if (s.line)
        emitLine(function, QString::fromUtf8(s.line), first + s.stream);
      else
        binding->endStream(function, first + s.stream);
      FakeClock::settle();
      EXPECT_EQ(c().shownPhase(), s.shown);
      EXPECT_EQ(panel().pillText(), QString::fromUtf8(s.pill));
      EXPECT_EQ(panel().serviceError(), QString::fromUtf8(s.banner));
      // The meeting records on: its phase, and so the extension and the notices, do not follow.
      EXPECT_EQ(c().phase(), Phase::Transcribing);
      EXPECT_TRUE(c().streaming());
    }
    EXPECT_EQ(notices, QStringList());
    TearDown();
    controller.reset();
    binding->clearCalls();
  }
}

TEST_F(LiveLinkTest, AStartWhoseOnlyChannelIsReconnectingShowsTheNetworkErrorAndRecords) {
  make();
  c().primary();
  clock.advance(Millis(100));
  binding->emitLine(kStartQwen, kReconnecting);
  clock.advance(Millis(3000));
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_EQ(c().shownPhase(), Phase::NetError);
  EXPECT_TRUE(c().streaming());
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_FALSE(c().isConnected(SpeakerTag::Others));
  EXPECT_EQ(panel().pillText(), QStringLiteral("网络异常"));
  EXPECT_TRUE(panel().orbError());
  EXPECT_EQ(panel().primaryText(), QStringLiteral("停止"));
  EXPECT_EQ(notices, QStringList());
  emitLine(kStartQwen, kQwenStarted);
  EXPECT_EQ(c().shownPhase(), Phase::Transcribing);
  EXPECT_EQ(panel().pillText(), QStringLiteral("转写中"));
  EXPECT_FALSE(panel().orbError());
  EXPECT_EQ(notices, QStringList());
}

// The service comes back during a reconnect but refuses the task (a wrong key): the pill and the
// banner show the task error, as after a fresh start.
TEST_F(LiveLinkTest, ARefusalDuringAReconnectShowsTheTaskError) {
  make();
  start();
  emitLine(kStartQwen, kReconnecting);
  ASSERT_EQ(panel().pillText(), QStringLiteral("网络异常"));
  binding->emitLine(kStartQwen, QStringLiteral("[stream] task failed: Invalid API-key provided. (InvalidApiKey)"));
  binding->endStream(kStartQwen);
  FakeClock::settle();
  EXPECT_EQ(c().phase(), Phase::TaskError);
  EXPECT_EQ(panel().pillText(), QStringLiteral("服务错误"));
  EXPECT_EQ(panel().serviceError(),
            QStringLiteral("识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"));
  EXPECT_EQ(panel().primaryText(), QStringLiteral("开始"));
  EXPECT_EQ(notices, QStringList{"识别异常"});
}

TEST_F(LiveLinkTest, AStopClearsTheServiceErrorBanner) {
  make();
  start();
  emitLine(kStartQwen, kReconnecting);
  ASSERT_EQ(panel().serviceError(), QStringLiteral("网络中断，正在重连…"));
  int bannerChanges = 0;
  QObject::connect(&panel(), &SubtitlePanelState::stateChanged, [&] { ++bannerChanges; });
  stop();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_EQ(panel().pillText(), QStringLiteral("待机"));
  EXPECT_EQ(panel().serviceError(), QString());
  EXPECT_GT(bannerChanges, 0);
  // The core's later notices of the stopped session go nowhere.
  emitLine(kStartQwen, kReconnecting);
  clock.advance(Millis(10'000));
  EXPECT_EQ(panel().serviceError(), QString());
  EXPECT_EQ(panel().pillText(), QStringLiteral("待机"));
}

}  // namespace
}  // namespace parlivo::testing
