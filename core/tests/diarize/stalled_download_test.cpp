// A model release site that accepts connections and never answers: every download ends at the
// stall limit, the bridge calls answer, diarizers that start during the back-off after a failed
// download do not ask the site again, and the user's enrolment does.
#include <gtest/gtest.h>

#include "bridge_client.h"
#include "diarize/diarize_feed.h"
#include "model_files.h"
#include "stderr_capture.h"
#include "support/stalling_server.h"
#include "support/temp_home.h"
#include "voiceprint/model_download.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

using test::bridge_call;
using test::bridge_stream;
using test::json;
using test::ScopedEnv;
using Clock = std::chrono::steady_clock;

json samples_json(const std::vector<float>& v) {
  json a = json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// A bridge call with how long it took to answer.
std::pair<test::BridgeCall::Reply, Clock::duration> timed_call(const std::string& function, const json& args) {
  const auto started = Clock::now();
  auto reply = bridge_call(function, args);
  return {reply, Clock::now() - started};
}

TEST(StalledReleaseSite, CallsAnswerAndOnlyTheUserAsksAgainDuringTheBackoff) {
  test::TempHome home;
  test::StallingServer site;
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", site.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", std::nullopt);
  ScopedEnv segmentation("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  voiceprint::ModelDownloadTimings timings;
  timings.stall_time = std::chrono::seconds(1);  // the back-off keeps its minute
  voiceprint::set_model_download_timings(timings);
  test::StderrCapture err;

  // The first diarizer asks the site; the download ends after the stall limit and the diarizer
  // goes on with the placeholder, so a request is answered by the thread, not by its time-out.
  auto stream = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
  ASSERT_TRUE(stream->wait_reply().ok);
  auto [identified, took] = timed_call("api::diarize::identify_speaker", json::array({"others", 0, 1000}));
  ASSERT_TRUE(identified.arrived && identified.ok) << identified.text;
  EXPECT_EQ(identified.text, "null");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(site.connections(), 1);
  EXPECT_TRUE(err.contains("[voiceprint] placeholder embedder (model unavailable): download speaker model\n"))
      << err.text();

  // A window request needs the offline engine, whose segmentation download stalls the same way.
  const std::vector<float> audio = test::speech(test::kLowVoice, 1500, 1);
  for (size_t i = 0; i < audio.size(); i += 160) feed(SpeakerTag::Others, std::span(audio).subspan(i, 160));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [window, window_took] = timed_call("api::diarize::diarize_window", json::array({"others", 0, 1500}));
    ASSERT_TRUE(window.arrived && window.ok) << window.text;
    EXPECT_EQ(window.text, "[]");
    EXPECT_LT(window_took, std::chrono::seconds(5));
  }
  EXPECT_EQ(site.connections(), 2) << "the second window waits out the segmentation model's back-off";
  EXPECT_TRUE(err.contains("[diar-window] download segmentation model\n")) << err.text();
  ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
  EXPECT_TRUE(stream->wait_end());

  // Diarizers started during the back-off do not ask the site.
  for (int start = 0; start < 5; ++start) {
    auto again = bridge_stream("api::diarize::start_diarization", json::array({"others"}));
    ASSERT_TRUE(again->wait_reply().ok);
    auto [r, r_took] = timed_call("api::diarize::identify_speaker", json::array({"others", 0, 1000}));
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_LT(r_took, std::chrono::seconds(1));
    ASSERT_TRUE(bridge_call("api::diarize::stop_diarization", json::array({"others"})).ok);
    EXPECT_TRUE(again->wait_end());
  }
  EXPECT_EQ(site.connections(), 2);

  // The user's enrolment asks again; after the stall limit it is refused: the placeholder's
  // vectors are no voiceprints.
  auto [enrolled, enrol_took] = timed_call("api::diarize::enroll_voiceprint",
                                           json::array({"Ann", samples_json(test::speech(test::kLowVoice, 2000, 3))}));
  ASSERT_TRUE(enrolled.arrived);
  EXPECT_FALSE(enrolled.ok);
  EXPECT_EQ(enrolled.text.rfind("speaker model unavailable\n\nCaused by:\n    download speaker model", 0), 0u)
      << enrolled.text;
  EXPECT_LT(enrol_took, std::chrono::seconds(5));
  EXPECT_EQ(site.connections(), 3);
  auto listed = bridge_call("api::diarize::list_voiceprints");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value(), json::array());
}

}  // namespace
}  // namespace orvelle::diarize
