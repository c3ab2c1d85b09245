// Line times through the real core: a loopback Qwen service whose task times start at 0 again
// on every connection, as the service's do. Tones played into the computer's audio output are the
// speech; the service answers each with the place of the tone in the audio its task received.
// Across an outage with a replay, a stop and a start, and a restart of the panel that continues
// the stored meeting, each line is stored at the place of its audio on the session clock, and the
// diarizer's segment of its tone lies there too.
#include <iostream>

#include "live_road_fixture.h"

namespace parlivo::testing {
namespace {

using json = nlohmann::json;

std::vector<float> tone(double seconds) { return leadInThenTone(0, seconds, 440, 0.3); }

// The first tone that begins at or after `fromMs` in the audio a connection received, as
// (begin ms, end ms) of its loud 10 ms windows, once 300 ms of quiet follow it.
std::optional<std::pair<qint64, qint64>> toneIn(const std::vector<std::string>& messages, qint64 fromMs) {
  std::string pcm;
  for (const auto& m : messages) pcm += m;
  constexpr size_t kWindow = 160;  // samples: 10 ms
  const size_t windows = pcm.size() / 2 / kWindow;
  std::optional<size_t> begin;
  size_t end = 0;
  for (size_t w = size_t(fromMs / 10); w < windows; ++w) {
    double sum = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      const auto* p = reinterpret_cast<const uint8_t*>(pcm.data()) + 2 * (w * kWindow + i);
      const double x = int16_t(uint16_t(p[0] | (p[1] << 8))) / 32768.0;
      sum += x * x;
    }
    if (std::sqrt(sum / kWindow) > 0.05) {
      if (!begin) begin = w;
      end = w + 1;
    } else if (begin && w - end >= 30) {
      return std::pair{qint64(*begin * 10), qint64(end * 10)};
    }
  }
  return std::nullopt;
}

std::string qwenFinal(const std::string& taskId, const std::string& text, qint64 beginMs, qint64 endMs) {
  return json{{"header", {{"task_id", taskId}, {"event", "result-generated"}, {"attributes", json::object()}}},
              {"payload",
               {{"output",
                 {{"sentence",
                   {{"begin_time", beginMs}, {"end_time", endMs}, {"text", text}, {"sentence_end", true}}}}},
                {"usage", nullptr}}}}
      .dump();
}

class LiveClockRoadTest : public LiveRoadFixture {
 protected:
  // The moments (the panel clock's monotonic ms) at which the system audio's level fell after a
  // tone: when the tone's end was captured. A level is that of one captured buffer, which may
  // happen to be quiet inside a tone, so the fall counts once the quiet has lasted 300 ms; the
  // player must not be stopped before its tone has ended.
  void watchLevels(LiveSessionController& c) {
    QObject::connect(c.audio(), &AudioService::levels, c.audio(), [this, &c](const AudioLevel& l) {
      if (l.tag != SpeakerTag::Others) return;
      const qint64 now = c.clock().monotonicMs();
      if (l.level > 0.05) {
        loud_ = true;
        quietSince_.reset();
      } else if (loud_ && l.level < 0.02) {
        if (!quietSince_) quietSince_ = now;
        if (now - *quietSince_ >= 300) {
          loud_ = false;
          toneEnds_.push_back(*std::exchange(quietSince_, std::nullopt));
        }
      }
    });
  }
  // Plays a tone and waits until its end was captured; the session time of that end.
  qint64 playTone(LiveSessionController& c, double seconds) {
    const size_t before = toneEnds_.size();
    Child player = pa_.play_samples("meeting", tone(seconds), 16000);
    EXPECT_TRUE(waitUntil([&] { return toneEnds_.size() > before; }, std::chrono::seconds(15)));
    const auto anchor = c.transcript()->sessionClockAnchor();
    EXPECT_TRUE(anchor);
    if (toneEnds_.size() <= before || !anchor) return -1;
    return anchor->first + toneEnds_.back() - anchor->second;
  }
  size_t liveConnection(QwenMock& qwen) {
    const auto recs = qwen.server().records();
    for (size_t i = recs.size(); i-- > 0;)
      if (recs[i].upgraded && !recs[i].ended) return i;
    return SIZE_MAX;
  }
  // The service answers the connection's next tone with its place in the connection's audio.
  void answerTone(QwenMock& qwen, size_t conn, const std::string& text) {
    std::optional<std::pair<qint64, qint64>> at;
    ASSERT_TRUE(waitUntil([&] { return (at = toneIn(qwen.audio(conn), cursor_[conn])).has_value(); },
                          std::chrono::seconds(15)));
    cursor_[conn] = at->second;
    qwen.server().send_text(conn, qwenFinal(qwen.task_id(conn), text, at->first, at->second));
  }
  // The diarizer's segment of the line's tone covers most of the line: both keep to one clock.
  static bool overlapsSegment(LiveSessionController& c, const QString& text) {
    return waitUntil(
        [&] {
          for (const EntryRef& e : c.transcript()->entries()) {
            if (e->text != text) continue;
            for (const DiarSpan& seg : c.transcript()->speakerLabels().diarSegments()) {
              const qint64 overlap = std::min(seg.endMs, e->endMs) - std::max(seg.startMs, e->startMs);
              if (overlap * 2 > e->endMs - e->startMs) return true;
            }
          }
          return false;
        },
        std::chrono::seconds(10));
  }
  qint64 storedTimeOf(qint64 session, const QString& text) {
    qint64 t = -1;
    waitUntil(
        [&] {
          for (const HistoryRow& r : storedRows(session))
            if (r.original == text) t = r.timeMs;
          return t >= 0;
        },
        std::chrono::seconds(10));
    return t;
  }

  bool loud_ = false;
  std::optional<qint64> quietSince_;
  std::vector<qint64> toneEnds_;
  std::map<size_t, qint64> cursor_;
};

TEST_F(LiveClockRoadTest, LinesAreStoredWhereTheirAudioWasPlayedAcrossAReplayAStopAndARestart) {
  QwenMock qwen(std::string("clock-key"));
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("clock-key"));
  ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
  Child quiet = pa_.play_samples("meeting", std::vector<float>(16000 * 240, 0.0f), 16000);

  LiveSessionController* c = &make();
  watchLevels(*c);
  c->primary();
  ASSERT_TRUE(waitUntil([&] { return c->phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  ASSERT_TRUE(waitUntil([&] { return liveConnection(qwen) != SIZE_MAX; }));
  const qint64 session = *c->sessionId();

  struct Line {
    const char* what;
    QString text;
    qint64 played;
    qint64 stored = -1;
  };
  std::vector<Line> lines;
  auto say = [&](const char* what, const char* text) {
    const qint64 played = playTone(*c, 1.2);
    answerTone(qwen, liveConnection(qwen), text);
    lines.push_back({what, QString::fromUtf8(text), played, storedTimeOf(session, QString::fromUtf8(text))});
    EXPECT_TRUE(overlapsSegment(*c, QString::fromUtf8(text))) << what;
  };

  say("before any outage", "大家好，先看一下预算。");

  // An outage: the service refuses connections while a tone plays; its audio goes to the outbox
  // and the queue, and is replayed to the next task, whose times start at 0.
  qwen.server().set_mode(WsTestServer::Mode::Refuse);
  qwen.server().reset(liveConnection(qwen));
  ASSERT_TRUE(waitUntil([&] { return c->transcript()->statusText().contains("reconnecting"); }));
  {
    const qint64 played = playTone(*c, 1.2);
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    qwen.server().set_mode(WsTestServer::Mode::Accept);
    ASSERT_TRUE(waitUntil([&] { return liveConnection(qwen) != SIZE_MAX; }, std::chrono::seconds(20)));
    const char* text = "网络断开的时候我们在讨论市场。";
    answerTone(qwen, liveConnection(qwen), text);
    lines.push_back({"replayed after the outage", QString::fromUtf8(text), played,
                     storedTimeOf(session, QString::fromUtf8(text))});
  }
  say("live after the reconnect", "重连之后大家继续发言。");

  // "停止" and "开始" in the same meeting.
  c->primary();
  ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));
  c->primary();
  ASSERT_TRUE(waitUntil([&] { return c->phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  ASSERT_TRUE(waitUntil([&] { return liveConnection(qwen) != SIZE_MAX; }));
  say("after a stop and a start", "停下来再开始之后继续说。");

  // The panel goes away without a stop, and a new one continues the stored meeting.
  controller_->dispose();
  controller_.reset();
  await(core_->stopAllStreaming());
  await(core_->stopCapture());
  c = &make();
  watchLevels(*c);
  ASSERT_TRUE(waitUntil([&] { return c->hasSession(); }));
  ASSERT_EQ(*c->sessionId(), session);
  c->primary();
  ASSERT_TRUE(waitUntil([&] { return c->phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  ASSERT_TRUE(waitUntil([&] { return liveConnection(qwen) != SIZE_MAX; }));
  say("after a restart that continues the meeting", "程序重启之后接着开会。");

  qint64 largestGap = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    SCOPED_TRACE(l.what);
    ASSERT_GE(l.stored, 0);
    const qint64 gap = std::abs(l.stored - l.played);
    largestGap = std::max(largestGap, gap);
    EXPECT_LE(gap, 500) << "stored at " << l.stored << " ms, played until " << l.played << " ms";
    if (i > 0) {
      EXPECT_GT(l.stored, lines[i - 1].stored);
    }
    std::cout << "[clock] " << l.what << ": played until " << l.played << " ms, stored " << l.stored << " ms\n";
  }
  std::cout << "[clock] largest gap between a line's stored time and its audio: " << largestGap << " ms\n";
  RecordProperty("largest_gap_ms", int(largestGap));
}

}  // namespace
}  // namespace parlivo::testing
