// The offline engine on sherpa-onnx with the generated models: two synthetic voices, the models
// found through their settings, and broken models refused in child processes.
#include <gtest/gtest.h>

#include <thread>

#include "model_files.h"
#include "offline/engine.h"
#include "segmentation_files.h"
#include "stderr_capture.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "voiceprint/model_download.h"
#include "voiceprint/sherpa_library.h"

namespace orvelle::offline {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::segmentation_file;
using test::test_model;

// Low turns [0.5 + 6.3k, 3.0 + 6.3k) s, high turns [3.5 + 6.3k, 6.3 + 6.3k) s.
struct Turn {
  // Milliseconds from the start of the audio; the silence before a turn belongs to no turn.
  uint64_t start_ms, end_ms;
  int voice;  // 0 low, 1 high
};
// Repeats the timing of two_voices, so the two must change together. The limit is tested where a
// pause begins, so the last turn may run past `seconds`: for 13, pauses begin at 0, 3000, 6300,
// 9300 and 12600 ms, which gives five turns, the last from 13100 to 15600 ms.
std::vector<Turn> turns_of(int seconds) {
  std::vector<Turn> out;
  uint64_t t = 0;
  for (int k = 0; t < static_cast<uint64_t>(seconds) * 1000; ++k) {
    const uint64_t len = k % 2 == 0 ? 2500 : 2800;
    out.push_back({t + 500, t + 500 + len, k % 2});
    t += 500 + len;
  }
  return out;
}

// Each segment lies on one turn (within 500 ms at either end), every turn is covered, and the
// speaker numbers follow the voices.
void expect_follows_turns(const std::vector<FinalSegment>& segs, const std::vector<Turn>& turns) {
  // Must stop here on a mismatch, since the loop indexes both lists by the same number. The
  // assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(segs.size(), turns.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(segs[i].start_ms), static_cast<double>(turns[i].start_ms), 500.0) << i;
    EXPECT_NEAR(static_cast<double>(segs[i].end_ms), static_cast<double>(turns[i].end_ms), 500.0) << i;
    // Speaker numbers can be compared with voices directly because the low voice speaks first and
    // is expected to be number 0.
    EXPECT_EQ(segs[i].speaker, turns[i].voice) << i;
  }
}

TEST(SherpaEngine, DiarizesTwoVoices) {
  auto engine = create_sherpa_engine(segmentation_file("segmentation.onnx"), test_model("speaker.onnx"));
  ASSERT_TRUE(engine) << engine.error().report();
  EXPECT_EQ((*engine)->sample_rate(), 16000);
  // Pauses begin before 24 s eight times, the last at 21.9 s, so eight turns are expected, four of
  // each voice.
  const auto audio = test::two_voices(24);
  auto r = (*engine)->process(audio);
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->num_speakers, 2);
  EXPECT_EQ(r->num_segments, static_cast<int32_t>(r->segments.size()));
  expect_follows_turns(to_final_segments(r->segments), turns_of(24));

  // The same engine runs the same audio again, and the floats are compared exactly, without a
  // tolerance: a result must not depend on earlier calls.
  auto again = (*engine)->process(audio);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->segments.size(), r->segments.size());
  for (size_t i = 0; i < r->segments.size(); ++i) {
    EXPECT_EQ(again->segments[i].start_s, r->segments[i].start_s);
    EXPECT_EQ(again->segments[i].end_s, r->segments[i].end_s);
    EXPECT_EQ(again->segments[i].speaker, r->segments[i].speaker);
  }

  // Audio without speech is a success with no segments, not an error.
  auto silent = (*engine)->process(test::silence(3000));
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->segments.empty());
}

// The temporary home keeps models installed on the machine out of reach, so both must come from
// the settings.
TEST(SherpaEngine, ProcessCachedFindsTheModelsThroughTheirSettings) {
  test::TempHome home;
  ScopedEnv seg("ORVELLE_SEGMENTATION_MODEL", segmentation_file("segmentation.onnx").string());
  ScopedEnv spk("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").string());
  test::StderrCapture err;
  auto r = process_cached(test::two_voices(13));
  ASSERT_TRUE(r) << r.error().report();
  expect_follows_turns(*r, turns_of(13));
  // The five segments are the five turns that 13 s of audio produces, see turns_of.
  EXPECT_TRUE(err.contains("[diar-offline] 2 speakers, 5 segments\n")) << err.text();
}

TEST(SherpaEngine, BothModelsAreDownloadedOnFirstUse) {
  test::TempHome home;
  ScopedEnv seg("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  ScopedEnv spk("ORVELLE_SPEAKER_MODEL", std::nullopt);
  const std::string archive = test::file_bytes(segmentation_file("good.tar.bz2"));
  const std::string speaker = test::file_bytes(test_model("speaker.onnx"));
  // One server stands in for both downloads and tells them apart by the path: anything containing
  // "segmentation" gets the archive, all else the speaker model. The handler refers to both
  // strings, so they are declared before the server and outlive it.
  test::HttpServer server([&](const test::SeenRequest& r) {
    return test::CannedReply{200, {}, r.path().find("segmentation") != std::string::npos ? archive : speaker};
  });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  auto r = process_cached(test::two_voices(13));
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->size(), 5u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(SherpaEngine, AFailedCreationIsRetriedByTheNextCall) {
  test::TempHome home;
  ScopedEnv seg("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  ScopedEnv spk("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").string());
  // The handler holds this by reference, so the later assignment to 200 changes the replies
  // without a new server or address.
  int status = 503;
  const std::string archive = test::file_bytes(segmentation_file("good.tar.bz2"));
  test::HttpServer server([&](const test::SeenRequest&) { return test::CannedReply{status, {}, archive}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  // Made once ahead of the calls, so that synthesizing it does not use up the short back-off
  // between them.
  const std::vector<float> audio = test::two_voices(13);
  voiceprint::ModelDownloadTimings t;
  t.first_backoff = std::chrono::milliseconds(500);
  voiceprint::set_model_download_timings(t);
  auto r = process_cached(audio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download segmentation model");
  status = 200;
  // Within the back-off after the failed download the creation fails without a request.
  r = process_cached(audio);
  ASSERT_FALSE(r);
  // The whole report is compared because the outer message is the same as for the real download
  // failure; only the cause tells the back-off apart. At most 500 ms remain, which the text gives
  // as 1 s, so the wait is shown rounded up.
  EXPECT_EQ(r.error().report(), "download segmentation model\n\nCaused by:\n    last download failed; next try in 1 s");
  EXPECT_EQ(server.requests().size(), 1u);
  // Slightly longer than the 500 ms back-off, so the third call may ask the server again.
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  r = process_cached(audio);
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(server.requests().size(), 2u);
}

// This file passes check_segmentation_model, which leaves the rate alone, so the refusal has to
// come from the engine's comparison with its own 16000 Hz.
TEST(SherpaEngine, AModelForAnotherRateIsRefused) {
  ScopedEnv seg("ORVELLE_SEGMENTATION_MODEL", segmentation_file("seg_rate_8k.onnx").string());
  ScopedEnv spk("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").string());
  auto r = process_cached(test::two_voices(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "segmentation model expects 8000 Hz, got 16000 Hz");
}

// sherpa-onnx ends the process on these: each is refused before it sees them, in a child.
TEST(SherpaEngineDeathTest, BrokenModelsAreRefusedAndTheProcessLivesOn) {
  // In this style the child starts the test binary afresh instead of continuing from a fork, which
  // matters in a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    fs::path segmentation, speaker;
  };
  // Fifteen pairs, nine with a broken segmentation model and six with a broken speaker model. The
  // other half of each pair is a working file, so a refusal can only be due to the broken one.
  std::vector<Case> cases;
  for (const char* m : {"seg_no_window_size.onnx", "seg_no_num_classes.onnx", "seg_negative_shift.onnx",
                        "seg_zero_shift.onnx", "seg_tiny_window.onnx", "seg_powerset3.onnx", "seg_few_classes.onnx",
                        "seg_not_onnx.onnx", "missing.onnx"}) {
    cases.push_back({segmentation_file(m), test_model("speaker.onnx")});
  }
  for (const char* m : {"no_framework.onnx", "no_output_dim.onnx", "no_language.onnx", "not_onnx.onnx",
                        "bad_normalize_type.onnx", "missing.onnx"}) {
    cases.push_back({segmentation_file("segmentation.onnx"), test_model(m)});
  }
  for (const auto& c : cases) {
    // The child exits with 0 only if the engine came back as an error with the expected message.
    // Should the library end the process itself with another code, or an engine be created after
    // all, the case fails. std::_Exit skips destructors and exit handlers, so they cannot change
    // the code.
    EXPECT_EXIT(
        {
          auto e = create_sherpa_engine(c.segmentation, c.speaker);
          std::_Exit(!e && e.error().message() == "create offline speaker diarization" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.segmentation << " " << c.speaker;
  }
}

// Without the sherpa-onnx library the engine is an error naming it, in a child that chooses
// another file before the first use.
TEST(SherpaEngineDeathTest, WithoutTheLibraryTheEngineIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The library name has to be set before anything loads the library, hence the child, which also
  // keeps the choice out of the other tests. Both models are good, leaving the library as the only
  // reason to fail; the first cause must name that step, while the second is only counted.
  EXPECT_EXIT(
      {
        voiceprint::use_sherpa_library("libsherpa-onnx-nowhere.so");
        auto e = create_sherpa_engine(segmentation_file("segmentation.onnx"), test_model("speaker.onnx"));
        const bool ok = !e && e.error().message() == "create offline speaker diarization" &&
                        e.error().causes().size() == 2 && e.error().causes()[0] == "open sherpa-onnx";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle::offline
