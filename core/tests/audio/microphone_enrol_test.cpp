// Enrolment from a microphone recording over the fake device layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "audio/microphone_enrol.h"
#include "diarize/logmel_embedder.h"
#include "helpers/audio_fixtures.h"
#include "store_helpers.h"
#include "support/fake_host.h"
#include "support/temp_home.h"

namespace orvelle::audio {
namespace {

using namespace std::chrono_literals;
using diarize::kNoSpeakerModel;
using diarize::SpeakerEmbedder;
using diarize::StandInEmbedder;

// Answers the number of samples it was given (and nothing for none).
class CountingEmbedder final : public SpeakerEmbedder {
 public:
  // The count lives in the test, as the embedder itself is handed over in a unique_ptr and may be
  // gone when the test checks.
  explicit CountingEmbedder(int* calls) : calls_(calls) {}
  std::vector<float> embed(std::span<const float> samples) override {
    ++*calls_;
    if (samples.empty()) return {};
    // The sample count becomes the first value of the embedding, so a test can read the length of
    // the recording from the stored voiceprint.
    return {static_cast<float>(samples.size()), 1.0f};
  }

 private:
  int* calls_;
};

// Each scripted buffer has 1600 frames, so the vector grows with the channel count: 1600 floats
// for mono, 3200 for stereo. Forty buffers are 64000 frames, which is 4 s at 16 kHz but only about
// 1.3 s at 48 kHz. With 0 buffers the device exists but delivers nothing.
FakeDeviceSpec microphone(StreamConfig c, size_t buffers) {
  FakeDeviceSpec d = test::input_device("mic", "Built-in Microphone", c);
  for (size_t i = 0; i < buffers; ++i) d.script.push_back({std::vector<float>(1600 * c.channels, 0.1f), 0, 1ms});
  return d;
}

TEST(MicrophoneEnrolment, RecordsThenEnrols) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  FakeHost host;
  host.add_device(microphone(test::config(SampleFormat::F32, 16000, 1), 40));
  host.set_default_input("mic");
  int calls = 0;
  auto id = enroll_from_microphone(host, "Ann", 2, {1000ms, 1ms},
                                   [&] { return std::unique_ptr<SpeakerEmbedder>(new CountingEmbedder(&calls)); });
  ASSERT_TRUE(id) << id.error().report();
  EXPECT_EQ(calls, 1);
  const auto rows = test::stored_voiceprints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *id);
  EXPECT_EQ(rows[0].name, "Ann");
  // Two seconds at 16000 Hz are 32000 samples. The script offers 64000, so the recording can't run
  // short, and the check allows for more than the exact length.
  EXPECT_GE(rows[0].embedding.at(0), 32000.0f) << "two seconds were recorded";
  // The stream must be closed by the time the call returns, not just stopped.
  EXPECT_EQ(host.live_streams("mic"), 0u);
}

TEST(MicrophoneEnrolment, WithoutTheSpeakerModelNothingIsRecorded) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  FakeHost host;
  host.add_device(microphone(test::config(SampleFormat::F32, 16000, 1), 40));
  host.set_default_input("mic");
  const auto started = std::chrono::steady_clock::now();
  auto id = enroll_from_microphone(host, "Ann", 2, {1000ms, 1ms}, [] {
    return std::unique_ptr<SpeakerEmbedder>(new StandInEmbedder("download speaker model"));
  });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), kNoSpeakerModel);
  // The limit is half of the two seconds asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the two seconds were not recorded";
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

// Runs one table of failures through the same checks. The counter must stay at 0, which shows that
// no embedder was asked to work on a recording that failed.
TEST(MicrophoneEnrolment, RecordingErrorsComeBackBeforeAnythingIsEmbedded) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setup;
    std::string error;
  };
  // The messages are compared in full, so "build recorder stream" also proves that the device's
  // own "device busy" is not part of message(). The scripts are empty because each case should
  // fail before any audio is needed.
  const Case cases[] = {
      {"no microphone", [](FakeHost&) {}, "no default input device available"},
      {"unsupported format",
       [](FakeHost& h) {
         h.add_device(microphone(test::config(SampleFormat::I32, 16000, 1), 0));
         h.set_default_input("mic");
       },
       "unsupported sample format: i32"},
      {"stream refused",
       [](FakeHost& h) {
         auto d = microphone(test::config(SampleFormat::F32, 16000, 1), 0);
         d.build_error = "device busy";
         h.add_device(d);
         h.set_default_input("mic");
       },
       "build recorder stream"},
      {"start refused",
       [](FakeHost& h) {
         auto d = microphone(test::config(SampleFormat::F32, 16000, 1), 0);
         d.play_error = "device busy";
         h.add_device(d);
         h.set_default_input("mic");
       },
       "start recorder"},
  };
  for (const auto& c : cases) {
    // A new host for each case, so no device or default input is left from the case before. The
    // storage is shared, so the single check after the loop covers them all.
    FakeHost host;
    c.setup(host);
    int calls = 0;
    auto id = enroll_from_microphone(host, "Ann", 1, {10ms, 1ms},
                                     [&] { return std::unique_ptr<SpeakerEmbedder>(new CountingEmbedder(&calls)); });
    ASSERT_FALSE(id) << c.what;
    EXPECT_EQ(id.error().message(), c.error) << c.what;
    EXPECT_EQ(calls, 0) << c.what;
  }
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

// Here the microphone opens and starts without an error but never delivers a buffer, unlike the
// refused streams above. The short 10 ms timing keeps the test from waiting long.
TEST(MicrophoneEnrolment, ASilentDeviceGivesNoEmbeddingAndNothingIsWritten) {
  test::TempHome home;
  ASSERT_NE(storage::ensure(), nullptr);
  FakeHost host;
  host.add_device(microphone(test::config(SampleFormat::F32, 16000, 1), 0));  // delivers nothing
  host.set_default_input("mic");
  int calls = 0;
  auto id = enroll_from_microphone(host, "Ann", 1, {10ms, 1ms},
                                   [&] { return std::unique_ptr<SpeakerEmbedder>(new CountingEmbedder(&calls)); });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "no audio to enrol");
  EXPECT_TRUE(test::stored_voiceprints().empty());
}

// The database path lies in folders that were not created, and storage::ensure() is not asserted
// as in the other tests. One embedder call together with the storage error shows the order:
// record, embed, and only then store.
TEST(MicrophoneEnrolment, StorageUnavailableAfterTheRecording) {
  test::TempHome home;
  ::setenv("ORVELLE_DB", (home.path() / "no" / "dir" / "x.db").c_str(), 1);
  FakeHost host;
  // This one also takes the 48 kHz stereo path: one second needs 48000 frames, and the forty
  // buffers hold 64000.
  host.add_device(microphone(test::config(SampleFormat::F32, 48000, 2), 40));
  host.set_default_input("mic");
  int calls = 0;
  auto id = enroll_from_microphone(host, "Ann", 1, {1000ms, 1ms},
                                   [&] { return std::unique_ptr<SpeakerEmbedder>(new CountingEmbedder(&calls)); });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "storage unavailable");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvelle::audio
