// Enrolment, window requests and the end-of-session pass end to end through the bridge's
// dispatch, with the generated speaker and segmentation models, a real store and synthetic
// voices fed as capture feeds them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "bridge_client.h"
#include "diarize/diarize_feed.h"
#include "model_files.h"
#include "offline/segmentation_files.h"
#include "stderr_capture.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

using test::bridge_call;
using test::bridge_stream;
using test::json;
using namespace std::chrono_literals;

// Makes named bridge calls with JSON arguments and checks the JSON replies and streamed events. A
// session has a fixed order: start_diarization opens a stream, its reply is awaited before audio
// is fed, and stop_diarization leads to the final segments and then the stream's end. Voiceprints
// go into the store that the fixture opens under its temporary home, and they decide whether a
// segment carries a person's name or just a generated speaker id. The synthetic low and high
// voices take turns at known times, so segments can be checked by position.
void feed_capture(const std::vector<float>& audio) {
  for (size_t i = 0; i < audio.size(); i += 160) {
    // Blocks are 160 samples, 10 ms at 16 kHz, and the last may be shorter: 400 samples go in as
    // 160, 160 and 80.
    feed(SpeakerTag::Others, std::span(audio).subspan(i, std::min<size_t>(160, audio.size() - i)));
  }
}

json samples_json(const std::vector<float>& v) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null, which
  // the "no audio" case relies on.
  json a = json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// The home is a member, so it is in place before SetUp opens the store and outlives the test body.
// The model settings are paths to generated files.
class OfflineBridge : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVELLE_SPEAKER_MODEL", test::test_model("speaker.onnx").c_str(), 1);
    ::setenv("ORVELLE_SEGMENTATION_MODEL", test::segmentation_file("segmentation.onnx").c_str(), 1);
    // Listing sessions matters only for its side effect: the roster is loaded from a store that is
    // already open and does not open one itself.
    ASSERT_TRUE(bridge_call("api::storage::list_sessions", json::array({1})).ok);  // opens the store
  }
  // Enrols `voice` from samples through the bridge.
  int64_t enrol(const test::Voice& voice, const std::string& name, int take = 7) {
    auto r = bridge_call("api::diarize::enroll_voiceprint",
                         json::array({name, samples_json(test::speech(voice, 2000, take))}));
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and 0 is
    // returned in place of a row id.
    EXPECT_TRUE(r.ok) << r.text;
    return r.ok ? r.value().get<int64_t>() : 0;
  }
  test::TempHome home_;
};

TEST_F(OfflineBridge, EnrolmentFromSamplesStoresListsAndReloads) {
  // The session runs only so that enrolling has a live roster to reload.
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  test::StderrCapture err;
  const int64_t ann = enrol(test::kLowVoice, "Ann");
  // Its result is not needed. Because it is answered after the reload, its return means that the
  // log line checked next has been written.
  bridge_call("api::diarize::take_diar_merges", json::array({"others"}));  // served after the reload
  EXPECT_TRUE(err.contains("[voiceprint] roster reloaded (1)\n")) << err.text();

  auto list = bridge_call("api::diarize::list_voiceprints");
  ASSERT_TRUE(list.ok) << list.text;
  // Both sides are compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(list.value(), json::parse(R"([{"id":)" + std::to_string(ann) + R"(,"name":"Ann","dim":80,"groups":""}])"));

  struct Case {
    json name;
    std::vector<float> samples;
    const char* error;
  };
  // Enrolling "ann" in the high voice is refused because names match without regard to case and
  // the voice differs from Ann's; the same name with a similar voice merges instead, as shown
  // after the loop.
  const Case cases[] = {
      {"ann", test::speech(test::kHighVoice, 2000, 3), "name belongs to a different voice"},
      {" ", test::speech(test::kHighVoice, 2000, 3), "empty name"},
      {"Bob", {}, "no audio to enrol"},
      {"Bob", {0.1f, -0.1f}, "empty embedding"},  // too short for the model
  };
  for (const auto& c : cases) {
    auto r = bridge_call("api::diarize::enroll_voiceprint", json::array({c.name, samples_json(c.samples)}));
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text.rfind(c.error, 0), 0u) << r.text;
  }
  // Another take of Ann's voice merges into her row.
  EXPECT_EQ(enrol(test::kLowVoice, "Ann", 9), ann);
  EXPECT_EQ(bridge_call("api::diarize::list_voiceprints").value().size(), 1u);
  ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(stream->wait_end());
}

TEST_F(OfflineBridge, LiveAndRangeEnrolmentOfARunningDiarizer) {
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  // Timeline in ms: silence to 500, low voice to 2500, silence to 3100, high voice to 5100,
  // silence to 5700. The closing silence lets the second turn end, so that its event is sent.
  std::vector<float> audio = test::silence(500);
  test::append(audio, test::speech(test::kLowVoice, 2000, 1));
  test::append(audio, test::silence(600));
  test::append(audio, test::speech(test::kHighVoice, 2000, 2));
  test::append(audio, test::silence(600));
  feed_capture(audio);
  ASSERT_TRUE(stream->wait_events([](const auto& ev) { return ev.size() >= 2; }));
  // The low voice speaks first, so the first event holds its live id.
  const std::string low = stream->events()[0]["speakerId"];

  test::StderrCapture err;
  auto r = bridge_call("api::diarize::enroll_speaker", json::array({"others", low, "Ann"}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // 3200 to 5000 ms lies wholly inside the high turn, so Bob gets that voice alone.
  r = bridge_call("api::diarize::enroll_speaker_range", json::array({"others", 3200, 5000, "Bob"}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "true");
  // A range that is too short gives false, and no row is added: the list below still has two
  // entries.
  EXPECT_EQ(bridge_call("api::diarize::enroll_speaker_range", json::array({"others", 3200, 3700, "Cy"})).text, "false")
      << "half a second is too short";
  EXPECT_TRUE(err.contains("[voiceprint] enrolled 'Ann' from " + low + "\n")) << err.text();
  EXPECT_TRUE(err.contains("[voiceprint] enrolled 'Bob' from 3200-5000ms\n")) << err.text();
  auto list = bridge_call("api::diarize::list_voiceprints").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Ann");
  EXPECT_EQ(list[1]["name"], "Bob");

  // The next turn of the low voice is Ann's at once.
  std::vector<float> more = test::speech(test::kLowVoice, 1500, 4);
  test::append(more, test::silence(600));
  feed_capture(more);
  ASSERT_TRUE(stream->wait_events([](const auto& ev) { return ev.size() >= 3; }));
  // The enrolment took effect inside the running session; it was not restarted.
  EXPECT_EQ(stream->events()[2]["speakerName"], "Ann");
  EXPECT_EQ(stream->events()[2]["matched"], true);
  ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(stream->wait_end());
}

TEST_F(OfflineBridge, AStoppedSessionSendsFinalSegmentsBeforeItsStreamEnds) {
  const int64_t ann = enrol(test::kLowVoice, "Ann");
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  feed_capture(test::two_voices(24));

  // A window of the session on its own thread, in session milliseconds.
  auto w = bridge_call("api::diarize::diarize_window", json::array({"others", 6000, 13000}));
  ASSERT_TRUE(w.ok) << w.text;
  // It holds the end of a high turn (to 6.3 s), a low turn from 6.8 s and a high one from 9.8 s.
  ASSERT_EQ(w.value().size(), 3u) << w.text;
  // Times are counted from the session's start, not the window's. The high turn began earlier, so
  // its start is cut to 6000.
  EXPECT_NEAR(w.value()[0]["startMs"].get<double>(), 6000, 300);
  EXPECT_NEAR(w.value()[1]["startMs"].get<double>(), 6800, 300);
  EXPECT_NEAR(w.value()[2]["startMs"].get<double>(), 9800, 300);
  // Speaker numbers belong to the window and follow first appearance: the high voice is 0 here
  // although the low one opened the session.
  EXPECT_EQ(w.value()[0]["speaker"], 0);
  EXPECT_EQ(w.value()[1]["speaker"], 1);
  EXPECT_EQ(w.value()[2]["speaker"], 0);

  ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
  ASSERT_TRUE(stream->wait_end(120s));
  // Read after the stream has ended, so the list is complete.
  const auto events = stream->events();
  std::vector<json> finals;
  for (const auto& e : events) {
    if (e["isFinal"] == true) {
      finals.push_back(e);
    } else {
      EXPECT_TRUE(finals.empty()) << "live events come first";
    }
  }
  ASSERT_EQ(finals.size(), 8u);
  std::set<std::string> unnamed;
  for (size_t i = 0; i < finals.size(); ++i) {
    // Turns alternate from the low voice, so even positions are Ann's and odd ones the unknown
    // voice's.
    if (i % 2 == 0) {
      EXPECT_EQ(finals[i]["speakerId"], "roster:" + std::to_string(ann)) << i;
      EXPECT_EQ(finals[i]["speakerName"], "Ann");
      EXPECT_EQ(finals[i]["matched"], true);
    } else {
      // Collected in a set so that four turns under one id count as one speaker; an id that
      // changed between turns would make the set larger.
      unnamed.insert(finals[i]["speakerId"].get<std::string>());
      EXPECT_TRUE(finals[i]["speakerName"].is_null());
      EXPECT_EQ(finals[i]["matched"], false);
    }
  }
  ASSERT_EQ(unnamed.size(), 1u) << "one unnamed speaker";
  EXPECT_EQ(unnamed.begin()->rfind("ospk-", 0), 0u);
}

TEST_F(OfflineBridge, TheSamePassTwiceGivesTheSameFinalSegments) {
  enrol(test::kLowVoice, "Ann");
  std::vector<std::vector<json>> runs;
  // Both runs share one home and so the same stored Ann. The first stream has ended before the
  // second session starts.
  for (int run = 0; run < 2; ++run) {
    auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
    ASSERT_TRUE(stream->wait_reply().ok);
    feed_capture(test::two_voices(13));
    ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
    ASSERT_TRUE(stream->wait_end(120s));
    std::vector<json> finals;
    for (const auto& e : stream->events()) {
      if (e["isFinal"] == true) finals.push_back(e);
    }
    runs.push_back(finals);
  }
  // Two empty lists would also be equal, so this keeps the comparison meaningful.
  EXPECT_FALSE(runs[0].empty());
  // Whole events are compared, ids included, so the generated id of the unnamed speaker has to be
  // repeatable from one session to the next.
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace orvelle::diarize
