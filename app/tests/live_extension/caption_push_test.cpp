// Captions for the extension: the newest final once per key, partials at most every 200 ms per
// channel, only while recognition runs with an extension connected; keys per session, bounded.
#include "live_extension/caption_push.h"

#include "extension_fixture.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

class CaptionPushTest : public TranscriptTest {
 protected:
  CaptionPushTest() {
    QObject::connect(&tc, &TranscriptController::changed, [this] {
      if (pushing) pusher.push(tc, transcribing, session);
    });
  }
  QStringList texts() const {
    QStringList out;
    for (const BridgeCaption& c : bridge.captions) out << (c.isFinal ? "F " : "P ") + c.tag + " " + c.text;
    return out;
  }

  RecordingBridge bridge;
  bool transcribing = true;
  bool pushing = true;
  std::optional<qint64> session = 7;
  CaptionPusher pusher{bridge, clock,
                       [](SpeakerTag tag, const std::optional<QString>& id, const std::optional<QString>& name) {
                         if (tag == kSelf) return CaptionSpeaker{"我", QColor(0x0a, 0x0b, 0x0c)};
                         return CaptionSpeaker{name.value_or("说话人 " + id.value_or("?")), QColor("#C0FFEE")};
                       }};
};

TEST_F(CaptionPushTest, FinalsOncePerKeyAndAgainWithTheirTranslation) {
  final(kOthers, "  大家好 ", 0, 900);
  ASSERT_EQ(bridge.captions.size(), 1);
  EXPECT_EQ(bridge.captions[0], (BridgeCaption{"#c0ffee", "说话人 ?", "others", "大家好", "", true}));
  // Another change with the same newest line sends nothing.
  pusher.push(tc, true, session);
  tc.entryChanged(entries().back());
  EXPECT_EQ(bridge.captions.size(), 1);
  // The translation arrives: the key changed, the line goes out again.
  entries().back()->translation = " Hello everyone ";
  tc.entryChanged(entries().back());
  ASSERT_EQ(bridge.captions.size(), 2);
  EXPECT_EQ(bridge.captions[1].translation, "Hello everyone");
  final(kSelf, "我来说两句", 1000, 1800);
  ASSERT_EQ(bridge.captions.size(), 3);
  EXPECT_EQ(bridge.captions[2], (BridgeCaption{"#0a0b0c", "我", "selfSpeaker", "我来说两句", "", true}));
}

TEST_F(CaptionPushTest, OnlyWhileTranscribingWithAClient) {
  transcribing = false;
  final(kOthers, "一");
  bridge.clientCount = 0;
  transcribing = true;
  final(kOthers, "二");
  feed(tingwuPartial("三"), kOthers);
  EXPECT_TRUE(bridge.captions.empty());
}

TEST_F(CaptionPushTest, OnlySpeechAndMarkersOfThisSession) {
  tc.addManualNote("笔记");
  tc.addScreenshot("/tmp/a.png", "截图文字", 0);
  tc.addAiPending("问题");
  EXPECT_TRUE(bridge.captions.empty());
  tc.addSegmentMarker("分段 2");
  EXPECT_EQ(texts(), QStringList{"F others 分段 2"});

  // Lines restored from the history are not pushed.
  pushing = false;
  final(kOthers, "旧的一句");
  entries().back()->fromHistory = true;
  pushing = true;
  tc.entryChanged(entries().back());
  EXPECT_EQ(texts(), QStringList{"F others 分段 2"});
}

TEST_F(CaptionPushTest, PartialsAtMostEveryTwoHundredMillisecondsPerChannel) {
  feed(tingwuPartial("你"), kOthers);
  feed(tingwuPartial("你好"), kOthers);
  feed(tingwuPartial("我"), kSelf);
  advance(199);
  feed(tingwuPartial("你好啊"), kOthers);
  advance(1);
  feed(tingwuPartial("你好啊朋友"), kOthers);
  // Self first, then others; a partial that stands still goes out again once its time has come.
  EXPECT_EQ(texts(), (QStringList{"P others 你", "P selfSpeaker 我", "P selfSpeaker 我", "P others 你好啊朋友"}));
  EXPECT_FALSE(bridge.captions[0].isFinal);
}

TEST_F(CaptionPushTest, KeysBelongToTheSessionAndAreBounded) {
  final(kOthers, "同一句");
  const QString key = CaptionPusher::captionKey(7, *entries().back());
  EXPECT_EQ(key, "7:others:" + QString::number(entries().back()->seq) + ":同一句:");
  // Another session: the same entry key is new there.
  session = 8;
  tc.entryChanged(entries().back());
  EXPECT_EQ(bridge.captions.size(), 2);
  EXPECT_EQ(pusher.keyCount(), 1);

  const size_t before = bridge.captions.size();
  for (int i = 0; i < CaptionPusher::kMaxKeys + 50; ++i) {
    advance(5000);
    final(kOthers, "line " + std::to_string(i * 7919) + " of " + std::to_string(i));
  }
  EXPECT_GT(bridge.captions.size() - before, size_t(CaptionPusher::kMaxKeys));
  EXPECT_EQ(pusher.keyCount(), CaptionPusher::kMaxKeys);
}

TEST(CaptionColour, SixLowerCaseDigits) {
  EXPECT_EQ(CaptionPusher::colorText(QColor(0, 0, 1)), "#000001");
  EXPECT_EQ(CaptionPusher::colorText(QColor(0xAB, 0xCD, 0xEF, 0x40)), "#abcdef");
}

}  // namespace
