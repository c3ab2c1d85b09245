// The panel's texts for the service's status lines, the phase a status line leads to, and the
// cool-down of the tray notices.
#include <gtest/gtest.h>

#include "live/tray_notices.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

using LiveStatusTextsTest = LiveFixture;

TEST_F(LiveStatusTextsTest, FriendlyStatusTexts) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"  [stream] task failed: IDLE_TIMEOUT (40000003)", "识别服务长时间没有收到声音，会话已断开，请重新开始"},
      {"[stream] task failed: idle for too long", "识别服务长时间没有收到声音，会话已断开，请重新开始"},
      // The service's reason comes with the advice; without one, the advice alone.
      {"[stream] task failed: Invalid API-key provided. (InvalidApiKey)",
       "识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试"},
      {"task failed: (40000001)", "识别服务出错了：(40000001)。请重新开始；如果反复出现，请检查网络后重试"},
      {"[stream] task failed", "识别服务出错了，请重新开始；如果反复出现，请检查网络后重试"},
      {"task failed:  ", "识别服务出错了，请重新开始；如果反复出现，请检查网络后重试"},
      {"[stream]   Reconnecting… (x)", "网络中断，正在重连…"},
      {"session ended, resuming…", "识别会话结束，正在恢复…"},
      {"websocket closed", "识别服务暂时不可用，正在恢复…"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(friendlyStatus(QString::fromUtf8(k.line)), QString::fromUtf8(k.text)) << k.line;
  }
  make();
  EXPECT_EQ(serviceErrorText(c().transcript()->status()), std::nullopt);
  c().transcript()->handle("[stream] reconnecting… (dns)", SpeakerTag::Others);
  EXPECT_EQ(serviceErrorText(c().transcript()->status()), QStringLiteral("网络中断，正在重连…"));
  c().transcript()->handle(R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})", SpeakerTag::Others);
  EXPECT_EQ(serviceErrorText(c().transcript()->status()), std::nullopt);
}

TEST_F(LiveStatusTextsTest, TheStatusLineMovesThePhase) {
  struct Case {
    const char* status;
    Phase phase;
    bool anyLive;
    bool anyConnected;
    std::optional<Phase> next;
  };
  const Case cases[] = {
      // A refused task counts only once no stream is open.
      {"[stream] task failed: bad key", Phase::Transcribing, false, false, Phase::TaskError},
      {"TaskFailed", Phase::Transcribing, true, true, std::nullopt},
      {"task failed", Phase::Capturing, false, false, std::nullopt},
      // A lost connection counts once no stream is open; an open stream that reconnects is still
      // the meeting's (the pill shows the drop by itself).
      {"[stream] reconnecting… (websocket connect)", Phase::Transcribing, false, false, Phase::NetError},
      {"[stream] reconnecting… (websocket connect)", Phase::Transcribing, true, false, std::nullopt},
      {"[stream] session ended", Phase::Transcribing, true, true, std::nullopt},
      // Another channel's notice while one is connected again.
      {"[stream] reconnecting…", Phase::NetError, true, true, Phase::Transcribing},
      {"[stream] reconnecting…", Phase::NetError, true, false, std::nullopt},
      // Any other line with a connected stream ends an error.
      {"", Phase::NetError, true, true, Phase::Transcribing},
      {"", Phase::TaskError, true, true, Phase::Transcribing},
      {"", Phase::TaskError, true, false, std::nullopt},
      {"", Phase::Idle, true, true, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(phaseForStatus(QString::fromUtf8(k.status), k.phase, k.anyLive, k.anyConnected), k.next)
        << k.status << " in " << phaseName(k.phase).toStdString() << " live=" << k.anyLive
        << " connected=" << k.anyConnected;
  }
}

TEST_F(LiveStatusTextsTest, EachNoticeKindComesOncePerItsCooldown) {
  TrayNotices tray(clock);
  tray.notify("error", "网络异常", "a", 60'000);
  tray.notify("error", "网络异常", "b", 60'000);
  tray.notify("idle", "已暂停识别", "c", 60'000);
  FakeClock::settle();
  EXPECT_EQ(notices, (QStringList{"网络异常", "已暂停识别"}));
  clock.advance(Millis(59'999));
  tray.notify("error", "网络异常", "d", 60'000);
  FakeClock::settle();
  EXPECT_EQ(notices.size(), 2);
  clock.advance(Millis(1));
  tray.notify("error", "网络异常", "e", 60'000);
  FakeClock::settle();
  EXPECT_EQ(notices, (QStringList{"网络异常", "已暂停识别", "网络异常"}));
}

}  // namespace
}  // namespace parlivo::testing
