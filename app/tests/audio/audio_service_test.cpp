/*
 * Tests how the audio service turns two capture streams of the core into one series of level
 * signals. A fake core takes the place of the real one: it records calls, and the tests push
 * events, errors and stream ends through it. Levels are delivered on a later turn of the event
 * loop, so a test emits first, settles, and then looks at what the fixture collected.
 */
#include "audio/audio_service.h"

#include <gtest/gtest.h>

#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "test_support.h"

namespace parlivo {
namespace {

using testing::FakeClock;
using testing::FakeCoreBinding;
using testing::json;

// The names of the core's two streaming calls. The fake uses them both to count subscriptions and
// to choose the stream an event belongs to.
const QString kMic = QStringLiteral("api::audio::start_microphone");
const QString kLoop = QStringLiteral("api::audio::start_loopback");

class AudioServiceTest : public ::testing::Test {
 protected:
  AudioServiceTest() {
    QObject::connect(&audio, &AudioService::levels, [this](const AudioLevel& l) { received << l; });
    QObject::connect(&audio, &AudioService::levelsFailed, [this](const QString& m) { errors << m; });
  }
  static json level(const char* tag, double v) { return json{{"tag", tag}, {"level", v}}; }

  std::shared_ptr<FakeCoreBinding> fake = std::make_shared<FakeCoreBinding>();
  // The client shares ownership of the fake, so the tests can keep steering it through their own
  // pointer.
  AudioService audio{std::make_shared<CoreClient>(fake)};
  QList<AudioLevel> received;
  QStringList errors;
};

TEST_F(AudioServiceTest, MergesLevelsOfBothChannelsAfterTheEvent) {
  audio.startMicrophone();
  audio.startLoopback();
  fake->emitEvent(kMic, level("selfSpeaker", 0.25));
  fake->emitEvent(kLoop, level("others", 0.5));
  // Checked before the loop runs, to show that emitting does not call listeners directly.
  EXPECT_TRUE(received.isEmpty()) << "delivered on a later turn";
  FakeClock::settle();
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0].tag, SpeakerTag::SelfSpeaker);
  EXPECT_FLOAT_EQ(received[0].level, 0.25f);
  EXPECT_EQ(received[1].tag, SpeakerTag::Others);
  EXPECT_FLOAT_EQ(received[1].level, 0.5f);
}

TEST_F(AudioServiceTest, StartingTwiceSubscribesOnce) {
  audio.startMicrophone();
  audio.startMicrophone();
  audio.startLoopback();
  audio.startLoopback();
  // The calls are counted at the core: a second start on a running channel must not open a second
  // stream, or levels would arrive twice.
  EXPECT_EQ(fake->count(kMic), 1);
  EXPECT_EQ(fake->count(kLoop), 1);
}

TEST_F(AudioServiceTest, StoppingAChannelThatIsOffCallsNothing) {
  audio.stopMicrophone();
  audio.stopLoopback();
  FakeClock::settle();
  EXPECT_TRUE(fake->calls().isEmpty());
}

TEST_F(AudioServiceTest, StoppingAChannelDropsItsLevelsAndStopsItsCapture) {
  audio.startMicrophone();
  audio.startLoopback();
  audio.stopMicrophone();
  FakeClock::settle();
  // One call with the microphone's tag, so the loopback capture keeps running.
  EXPECT_EQ(fake->argsOf(QStringLiteral("api::audio::stop_capture_tag")), (QList<json>{json::array({"selfSpeaker"})}));
  fake->emitEvent(kMic, level("selfSpeaker", 0.9), 0);
  fake->emitEvent(kLoop, level("others", 0.1));
  FakeClock::settle();
  // Both channels sent a level, but the one from the stopped microphone is dropped.
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0].tag, SpeakerTag::Others);

  audio.stopLoopback();
  FakeClock::settle();
  EXPECT_EQ(fake->argsOf(QStringLiteral("api::audio::stop_capture_tag")).last(), json::array({"others"}));

  // A channel started again subscribes anew.
  audio.startMicrophone();
  // The count covers the whole test: one subscription from the first start and one from this.
  EXPECT_EQ(fake->count(kMic), 2);
}

TEST_F(AudioServiceTest, StopStopsCaptureEvenWithBothChannelsOff) {
  testing::await(audio.stop());
  // Stopping everything is passed on to the core even when the service has no channel on, unlike
  // stopping a single channel.
  EXPECT_EQ(fake->callNames(), QStringList{"api::audio::stop_capture"});

  fake->clearCalls();
  audio.startMicrophone();
  audio.startLoopback();
  testing::await(audio.stop());
  EXPECT_FALSE(audio.microphoneOn());
  EXPECT_FALSE(audio.loopbackOn());
  // One general call ends both channels, with no extra call per tag.
  EXPECT_EQ(fake->count(QStringLiteral("api::audio::stop_capture")), 1);
  EXPECT_EQ(fake->count(QStringLiteral("api::audio::stop_capture_tag")), 0);
  fake->emitEvent(kMic, level("selfSpeaker", 0.3));
  FakeClock::settle();
  EXPECT_TRUE(received.isEmpty());
}

TEST_F(AudioServiceTest, ChannelStaysOnWhenTheCoreEndsItsStream) {
  audio.startMicrophone();
  // The end of the stream does not switch the channel off, so the next start does nothing until a
  // stop has come first.
  fake->endStream(kMic);
  FakeClock::settle();
  audio.startMicrophone();
  EXPECT_EQ(fake->count(kMic), 1) << "on until stopped";
  audio.stopMicrophone();
  audio.startMicrophone();
  EXPECT_EQ(fake->count(kMic), 2);
}

TEST_F(AudioServiceTest, StreamErrorsReachListenersAndDisposeCloses) {
  fake->fail(kLoop, QStringLiteral("build input stream\n\nCaused by:\n    no device"));
  audio.startLoopback();
  FakeClock::settle();
  // Listeners get the first line of the error; the blank line and the cause after it are cut.
  EXPECT_EQ(errors, QStringList{"build input stream"});

  bool closed = false;
  QObject::connect(&audio, &AudioService::levelsClosed, [&] { closed = true; });
  audio.startMicrophone();
  // The level is still waiting for its turn when dispose runs, so it is discarded and not
  // delivered late.
  fake->emitEvent(kMic, level("selfSpeaker", 0.3));
  audio.dispose();
  FakeClock::settle();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(received.isEmpty()) << "nothing after the stream is closed";
  EXPECT_EQ(fake->count(QStringLiteral("api::audio::stop_capture")), 0) << "dispose leaves capture running";
}

}  // namespace
}  // namespace parlivo
