// The end-of-session pass and microphone enrolment through the C bridge on captured audio: a
// private PulseAudio daemon plays synthetic voices into a null sink, whose monitor the core
// captures as the system audio or records as the microphone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <thread>

#include "helpers/pulse_server.h"
#include "offline/segmentation_files.h"
#include "support/abi_client.h"
#include "support/temp_home.h"
#include "voices.h"

namespace orvelle::test {
namespace {

// Plays synthetic voices through a private sound server and checks what the core makes of the
// captured audio, using only its C bridge. The temporary home, the model settings and the server
// or client configuration come first, then the calls to the core. In the session test, loopback
// capture and diarization are separate streams that both have to be running before playback
// starts. Sound arrives in real time, hence the long waits.
json samples_json(const std::vector<float>& v) {
  json a = json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// The last argument of setenv replaces an earlier value, and nothing restores it afterwards, so
// the settings hold for the rest of the process.
void use_generated_models() {
  ::setenv("ORVELLE_SPEAKER_MODEL", ORVELLE_SPEAKER_TEST_MODEL, 1);
  ::setenv("ORVELLE_SEGMENTATION_MODEL", segmentation_file("segmentation.onnx").c_str(), 1);
}

TEST(OfflineCaptureAbi, AStoppedSessionOfMoreThanTenSecondsSendsFinalSegmentsBeforeItsStreamEnds) {
  TempHome home;
  use_generated_models();
  PulseServer pa({{"meeting", "Meeting", 16000, 1, "float32le"}});
  // The null sink becomes the default output, so its monitor is what loopback capture hears.
  pa.pactl({"set-default-sink", "meeting"});
  Core& core = Core::get();
  const Reply ann =
      core.call("api::diarize::enroll_voiceprint", {"Ann", samples_json(speech(kLowVoice, 2000, 7))}, 30s);
  ASSERT_TRUE(ann.ok) << ann.text;

  auto levels = core.stream("api::audio::start_loopback");
  ASSERT_TRUE(levels->wait_reply().ok);
  auto diar = core.stream("api::diarize::start_diarization", {"others"});
  ASSERT_TRUE(diar->wait_reply().ok);
  Child play = pa.play_samples("meeting", two_voices(13), 16000);
  // Playback is a child process running at real speed; its end means that the whole conversation
  // has been sent.
  ASSERT_TRUE(play.wait(40s));
  // Stopping before the live events have arrived could leave turns out of the live part, so the
  // test waits for all five first.
  ASSERT_TRUE(diar->wait_events([](const auto& ev) { return ev.size() >= 5; }, 20s)) << "live segments";
  ASSERT_TRUE(core.call("api::diarize::stop_diarization", {"others"}).ok);
  ASSERT_TRUE(diar->wait_end(120s));
  ASSERT_TRUE(core.call("api::audio::stop_capture").ok);

  std::vector<json> live, finals;
  for (const auto& e : diar->events()) {
    if (e["isFinal"] == true) {
      finals.push_back(e);
    } else {
      EXPECT_TRUE(finals.empty()) << "final segments come after the live ones: " << e.dump();
      live.push_back(e);
    }
  }
  ASSERT_EQ(finals.size(), 5u) << "one per turn";
  // The reply's text is the bare row number, so it can be appended as it is.
  const std::string roster = "roster:" + ann.text;
  std::set<std::string> others;
  for (size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i]["tag"], "others");
    // Ann's low voice opens and the turns alternate, so she holds positions 0, 2 and 4.
    if (i % 2 == 0) {
      EXPECT_EQ(finals[i]["speakerId"], roster) << i;
      EXPECT_EQ(finals[i]["speakerName"], "Ann") << i;
    } else {
      others.insert(finals[i]["speakerId"].get<std::string>());
    }
  }
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others.begin()->rfind("ospk-", 0), 0u);
  // The end must be signalled exactly once, even though both the stop and the final pass lead up
  // to it.
  EXPECT_EQ(diar->end_calls(), 1);
}

TEST(OfflineCaptureAbi, MicrophoneEnrolmentStoresTheRecordedVoice) {
  TempHome home;
  use_generated_models();
  PulseServer pa({{"mic", "Mic", 16000, 1, "float32le"}});
  // The monitor of a null sink acts as the microphone: what is played into "mic" is what gets
  // recorded.
  pa.pactl({"set-default-source", "mic.monitor"});
  Core& core = Core::get();
  // Six seconds of voice outlast the half-second sleep and the recording, so the recording does
  // not run into silence.
  std::vector<float> voice = speech(kHighVoice, 6000, 2);
  Child play = pa.play_samples("mic", voice, 16000);
  std::this_thread::sleep_for(500ms);  // the voice is playing when the recording starts
  const Reply r = core.call("api::diarize::enroll_from_microphone", {"Bea", 2}, 30s);
  // Tells a call that never answered from one that answered with an error.
  ASSERT_TRUE(r.arrived);
  ASSERT_TRUE(r.ok) << r.text;
  const json list = core.call("api::diarize::list_voiceprints").value();
  ASSERT_EQ(list.size(), 1u);
  // The call's result is the id of the new row.
  EXPECT_EQ(list[0]["id"], r.value());
  EXPECT_EQ(list[0]["name"], "Bea");
  EXPECT_EQ(list[0]["dim"], 80);

  // The stored voice is the played one: an embedding of another take of it enrols into the
  // same row, while another voice under that name is refused.
  const Reply same =
      core.call("api::diarize::enroll_voiceprint", {"Bea", samples_json(speech(kHighVoice, 2000, 9))}, 30s);
  ASSERT_TRUE(same.ok) << same.text;
  EXPECT_EQ(same.value(), r.value());
  const Reply other =
      core.call("api::diarize::enroll_voiceprint", {"Bea", samples_json(speech(kLowVoice, 2000, 9))}, 30s);
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "name belongs to a different voice");
}

TEST(OfflineCaptureAbi, MicrophoneEnrolmentWithoutAnAudioServerFailsWithAClearMessage) {
  TempHome home;
  use_generated_models();
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the client reads it. Without autospawn = no, the client library could start a
  // daemon of its own and the call would find a server.
  std::ofstream(home.path() / "client.conf") << "autospawn = no\n";
  ::setenv("PULSE_CLIENTCONFIG", (home.path() / "client.conf").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "no-daemon").string()).c_str(), 1);
  const Reply r = Core::get().call("api::diarize::enroll_from_microphone", {"Bea", 1}, 30s);
  ASSERT_TRUE(r.arrived);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("no default input device available", 0), 0u) << r.text;
  // A failed recording leaves no row behind.
  EXPECT_EQ(Core::get().call("api::diarize::list_voiceprints").value(), json::array());
}

}  // namespace
}  // namespace orvelle::test
