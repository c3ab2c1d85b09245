// The diarizer end to end through the bridge's dispatch (the C entry point's path) with the
// generated speaker model, a real store and synthetic voices fed as capture feeds them.
#include <gtest/gtest.h>

#include "bridge_client.h"
#include "diarize/diarize_feed.h"
#include "model_files.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "voiceprint/model_file.h"
#include "voiceprint/sherpa_embedder.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

using test::bridge_call;
using test::bridge_stream;
using test::json;

// Feeds as the capture callback does: 10 ms chunks.
void feed_capture(const std::vector<float>& audio) {
  // At 16 samples per millisecond, 160 samples are 10 ms. The last chunk is cut to what is left,
  // since a subspan may not run past the end: 400 samples go out as 160, 160 and 80.
  for (size_t i = 0; i < audio.size(); i += 160) {
    feed(SpeakerTag::Others, std::span(audio).subspan(i, std::min<size_t>(160, audio.size() - i)));
  }
}

// Fixture whose tests start with the generated speaker model configured and the store open. home_
// is constructed first, so the store opens within it, and enrol() depends on SetUp having checked
// that storage::current() is not null.
class DiarizeBridge : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVELLE_SPEAKER_MODEL", test::test_model("speaker.onnx").c_str(), 1);
    // Opening the store through a bridge call, as the interface's first storage call does.
    auto r = bridge_call("api::storage::list_sessions", json::array({1}));
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_NE(storage::current(), nullptr);
  }
  // Enrols `voice` under `name` by writing its embedding (of another take) through the store.
  int64_t enrol(const test::Voice& voice, const std::string& name, const std::string& groups = "") {
    // Uses the same model file as the diarizer, since vectors of different models cannot be
    // compared. Take 7 is fed by no test here, so a match rests on the voice and not on identical
    // audio.
    auto emb = voiceprint::SherpaEmbedder::load_file(test::test_model("speaker.onnx"));
    EXPECT_TRUE(emb);
    auto id = storage::current()->upsert_voiceprint(name, (*emb)->embed(test::speech(voice, 2000, 7)));
    EXPECT_TRUE(id);
    // The first write takes only a name and a vector, so the groups follow in a second one, once
    // the id is known.
    if (!groups.empty()) {
      EXPECT_TRUE(storage::current()->set_voiceprint_groups(*id, groups));
    }
    return *id;
  }

  test::TempHome home_;
};

// Two turns of an unknown voice and one of an enrolled voice, 0.6 s apart.
std::vector<float> conversation() {
  // The timeline in ms: low voice 500 to 2500, high voice 3100 to 5100, low voice 5700 to 7200,
  // and silence until 7800. The tests' expected times come from these sums. The closing silence
  // lets the last turn end, as nothing flushes the stream before its events are awaited.
  std::vector<float> a = test::silence(500);
  test::append(a, test::speech(test::kLowVoice, 2000, 1));
  test::append(a, test::silence(600));
  test::append(a, test::speech(test::kHighVoice, 2000, 2));
  test::append(a, test::silence(600));
  test::append(a, test::speech(test::kLowVoice, 1500, 3));
  test::append(a, test::silence(600));
  return a;
}

TEST_F(DiarizeBridge, UnknownAndEnrolledVoicesThroughTheBridge) {
  // Enrolled before the start, so that the diarizer finds Bob when it loads its roster.
  const int64_t bob = enrol(test::kHighVoice, "Bob");
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  auto started = stream->wait_reply();
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, "null");

  feed_capture(conversation());
  // Waits for at least three events, then the copy is checked for exactly three, so a turn split
  // in two would be noticed.
  ASSERT_TRUE(stream->wait_events([](const auto& ev) { return ev.size() >= 3; }));
  const auto events = stream->events();
  ASSERT_EQ(events.size(), 3u);
  const json& a = events[0];
  EXPECT_EQ(a["tag"], "others");
  EXPECT_EQ(a["speakerId"], "spk-1");
  EXPECT_TRUE(a["speakerName"].is_null());
  EXPECT_EQ(a["matched"], false);
  EXPECT_EQ(a["isFinal"], false);
  // The low voice's first turn lasts from 500 to 2500 ms; the 40 ms of slack is for edges that are
  // detected from the audio.
  EXPECT_NEAR(a["startMs"].get<double>(), 500, 40);
  EXPECT_NEAR(a["endMs"].get<double>(), 2500, 40);

  const json& b = events[1];
  EXPECT_EQ(b["speakerId"], "roster:" + std::to_string(bob));
  EXPECT_EQ(b["speakerName"], "Bob");
  EXPECT_EQ(b["matched"], true);
  EXPECT_GT(b["score"].get<double>(), 0.9);
  EXPECT_NEAR(b["startMs"].get<double>(), 3100, 40);

  EXPECT_EQ(events[2]["speakerId"], "spk-1") << "the unknown voice comes back to its cluster";

  // Requests on the same audio, through the bridge.
  auto who = bridge_call("api::diarize::identify_speaker", json::array({"others", 3200, 5000}));
  // 3200 to 5000 ms lies inside Bob's turn, 3100 to 5100, and the next request, 700 to 2400,
  // inside the first turn of the unknown voice. Neither range touches silence or the other
  // speaker.
  ASSERT_TRUE(who.ok) << who.text;
  EXPECT_EQ(who.value()["speakerId"], "roster:" + std::to_string(bob));
  EXPECT_EQ(who.value()["speakerName"], "Bob");
  EXPECT_EQ(who.value()["matched"], true);
  who = bridge_call("api::diarize::identify_speaker", json::array({"others", 700, 2400}));
  EXPECT_EQ(who.value()["speakerId"], "spk-1");
  EXPECT_TRUE(who.value()["speakerName"].is_null());
  // The audio ends at 7800 ms, so this range is wholly past it; the answer is null and not an
  // error.
  who = bridge_call("api::diarize::identify_speaker", json::array({"others", 60000, 61000}));
  EXPECT_EQ(who.text, "null") << "nothing held there";

  // The start is the largest unsigned 32-bit value, so it passes the argument check. Taken as 0,
  // it gives the range 0 to 1000 ms, whose second half is speech; taken literally, the start would
  // lie after the end.
  auto emb = bridge_call("api::diarize::embed_range", json::array({"others", 4294967295u, 1000}));
  ASSERT_TRUE(emb.ok) << emb.text;
  ASSERT_TRUE(emb.value().is_array()) << "a start beyond the signed range counts as 0";
  // The length is that of the generated model's vectors; the placeholder's have 64 values, so 80
  // also shows that the model was really in use.
  EXPECT_EQ(emb.value().size(), 80u);
  // An empty range, with start equal to end, answers null.
  EXPECT_EQ(bridge_call("api::diarize::embed_range", json::array({"others", 1000, 1000})).text, "null");

  auto merges = bridge_call("api::diarize::take_diar_merges", json::array({"others"}));
  ASSERT_TRUE(merges.ok);
  EXPECT_EQ(merges.value(), json::array());

  EXPECT_FALSE(stream->ended());
  auto stopped = bridge_call("api::diarize::stop_diarization", json::array({"others"}));
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stream->wait_end());
  EXPECT_EQ(bridge_call("api::diarize::take_diar_merges", json::array({"others"})).value(), json::array());
}

TEST_F(DiarizeBridge, ActiveGroupsNarrowTheRosterOfARunningDiarizer) {
  const int64_t bob = enrol(test::kHighVoice, "Bob", "sales");
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  auto r = bridge_call("api::diarize::set_active_speaker_groups", json::array({json::array({" team ", ""})}));
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<float> audio = test::speech(test::kHighVoice, 1500, 4);
  // The trailing silence ends the turn, so each feed of this audio yields its own event while the
  // stream keeps running.
  test::append(audio, test::silence(500));
  feed_capture(audio);
  ASSERT_TRUE(stream->wait_events([](const auto& ev) { return ev.size() >= 1; }));
  // The name " team " is trimmed and the empty one dropped, which leaves a group Bob does not
  // belong to. His voice is then handled as an unknown one and gets a live cluster.
  EXPECT_EQ(stream->events()[0]["speakerId"], "spk-1") << "Bob is not in the active group";

  ASSERT_TRUE(bridge_call("api::diarize::set_active_speaker_groups", json::array({json::array({"sales"})})).ok);
  feed_capture(audio);
  ASSERT_TRUE(stream->wait_events([](const auto& ev) { return ev.size() >= 2; }));
  // The cluster spk-1 already holds this voice from the first feed, but the match with the
  // reloaded roster takes precedence.
  EXPECT_EQ(stream->events()[1]["speakerId"], "roster:" + std::to_string(bob));
  ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(stream->wait_end());
}

// Where the model is, whether it loads, and why not; without it enrolment refuses and stores
// nothing, while with it the same call stores the voice.
TEST_F(DiarizeBridge, TheSpeakerModelsStatusAndEnrolmentWithoutIt) {
  const std::string missing = (home_.path() / "no-model" / "speaker.onnx").string();
  struct Case {
    const char* what;
    std::optional<std::string> setting;  // ORVELLE_SPEAKER_MODEL
    std::string path;
    bool ready;
    const char* problem;  // the top message; empty: none
  };
  // The ready case has to stay last. The cases share one store, so a voice enrolled earlier would
  // break the count of 0 expected where the model is missing.
  const Case cases[] = {
      {"a path with nothing there", missing, missing, false, "create sherpa-onnx speaker embedding extractor"},
      {"the default name, not in the data folder and no release site", std::nullopt,
       (home_.data_dir() / voiceprint::kDefaultModelFile).string(), false, "download speaker model"},
      {"the generated model", test::test_model("speaker.onnx").string(), test::test_model("speaker.onnx").string(),
       true, ""},
  };
  // Points the download at this machine, so the default-name case fails without reaching an
  // outside host.
  test::ScopedEnv site("ORVELLE_MODEL_BASE_URL", std::string("http://127.0.0.1:9"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv model("ORVELLE_SPEAKER_MODEL", c.setting);
    auto r = bridge_call("api::diarize::speaker_model_status", json::array());
    ASSERT_TRUE(r.ok) << r.text;
    const json status = r.value();
    EXPECT_EQ(status["ready"], c.ready);
    EXPECT_EQ(status["modelPath"], c.path);
    // Looks at the first character: an empty string stands for no problem, which the status
    // reports as null.
    if (*c.problem)
      EXPECT_EQ(status["problem"], c.problem);
    else
      EXPECT_TRUE(status["problem"].is_null());

    const json samples = json(std::vector<float>(test::speech(test::kLowVoice, 1500)));
    auto enrolled = bridge_call("api::diarize::enroll_voiceprint", json::array({"Ann", samples}));
    EXPECT_EQ(enrolled.ok, c.ready) << enrolled.text;
    if (!c.ready) {
      // Enrolment wraps the model's error: its own message comes first and the reason below it as
      // a cause. The status gives that reason alone, so the same text is searched for inside the
      // report.
      EXPECT_EQ(enrolled.text.rfind("speaker model unavailable\n\nCaused by:\n    ", 0), 0u) << enrolled.text;
      EXPECT_NE(enrolled.text.find(c.problem), std::string::npos) << enrolled.text;
    }
    EXPECT_EQ(bridge_call("api::diarize::list_voiceprints", json::array()).value().size(), c.ready ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvelle::diarize
