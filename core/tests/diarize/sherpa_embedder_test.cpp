// The speaker model through sherpa-onnx, with generated models (broken ones in child processes).
#include "voiceprint/sherpa_embedder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/vector_math.h"
#include "diarize/diarizer_embedder.h"
#include "model_files.h"
#include "stderr_capture.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "voiceprint/model_file.h"
#include "voiceprint/onnx_metadata.h"
#include "voices.h"

namespace orvelle::voiceprint {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::test_model;

// Checks that a usable speaker model gives 80-value unit embeddings that tell voices apart, and
// that an unusable one leaves the diarizer with the 64-value placeholder. The length of the vector
// is how the tests know which embedder answered. Models are loaded straight from a file, or
// through environment variables that name a file or a download site. Loads of broken models run in
// child processes that report through their exit code, so a crash in the library fails one
// expectation and not the whole run.
const char* const kBroken[] = {"no_framework.onnx", "other_framework.onnx",    "no_output_dim.onnx",
                               "no_language.onnx",  "bad_normalize_type.onnx", "not_onnx.onnx",
                               "bad_graph.onnx"};

TEST(SherpaEmbedder, LinksTheReleaseItWasDeclaredFor) { EXPECT_EQ(sherpa_version(), "1.13.4"); }

TEST(SherpaEmbedder, EmbedsWithTheGeneratedModel) {
  auto e = SherpaEmbedder::load_file(test_model("speaker.onnx"));
  ASSERT_TRUE(e) << e.error().report();
  SherpaEmbedder& emb = **e;
  EXPECT_EQ(emb.dim(), 80);
  const auto a1 = emb.embed(test::speech(test::kLowVoice, 1500, 1));
  const auto a2 = emb.embed(test::speech(test::kLowVoice, 1100, 2));
  const auto b1 = emb.embed(test::speech(test::kHighVoice, 1500, 3));
  ASSERT_EQ(a1.size(), 80u);
  float norm = 0;
  for (float v : a1) norm += v * v;
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
  // The three clips differ in length and in their last argument, so the two low-voice clips are
  // not the same samples; the similarity has to come from the voice.
  EXPECT_GT(prefix_similarity(a1, a2), 0.9f);
  EXPECT_LT(prefix_similarity(a1, b1), 0.3f);
  EXPECT_TRUE(emb.embed({}).empty()) << "no samples, no embedding";
}

TEST(SherpaEmbedder, MetadataCheck) {
  auto meta = read_onnx_metadata(test_model("speaker.onnx"));
  ASSERT_TRUE(meta) << meta.error().report();
  EXPECT_EQ(meta->at("framework"), "3d-speaker");
  EXPECT_EQ(meta->at("output_dim"), "80");
  EXPECT_TRUE(check_speaker_model(test_model("speaker.onnx")));
  for (const char* name : kBroken) {
    // The metadata check cannot reject this model; it fails only when the graph itself is loaded,
    // which the child-process tests below cover.
    if (std::string(name) == "bad_graph.onnx") continue;  // its metadata is fine
    EXPECT_FALSE(check_speaker_model(test_model(name))) << name;
  }
  EXPECT_FALSE(check_speaker_model(test_model("missing.onnx")));
  EXPECT_FALSE(check_speaker_model(fs::path(ORVELLE_SPEAKER_TEST_MODELS))) << "a directory";
}

// Each broken model, in a child process: the embedder falls back to the placeholder and the
// process lives on.
TEST(SherpaEmbedderDeathTest, BrokenModelsFallBackToThePlaceholder) {
  // In this style the child runs the test binary again instead of continuing a fork, so it does
  // not inherit the state of threads or libraries from tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : kBroken) {
    // The child exits with 0 only if it got 64 values, and its standard error must also match the
    // message. The environment variable is set inside the child, so the next model starts from an
    // unchanged parent.
    EXPECT_EXIT(
        {
          ::setenv("ORVELLE_SPEAKER_MODEL", test_model(name).c_str(), 1);
          auto e = diarize::make_embedder();
          std::_Exit(e->embed(test::speech(test::kLowVoice, 500)).size() == 64 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "placeholder embedder \\(model unavailable\\)")
        << name;
  }
}

TEST(SherpaEmbedderDeathTest, ADownloadedModelThatDoesNotLoadIsRemoved) {
  // Forked, not re-run: the child downloads from this process's server.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempHome home;
  const std::string body = test::file_bytes(test_model("bad_graph.onnx"));
  // The handler holds body by reference, so body is declared first and outlives the server.
  test::HttpServer server([&](const test::SeenRequest&) { return test::CannedReply{200, {}, body}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
  // The second round gives the request count its meaning: a broken file left behind by the first
  // could be loaded again without a download, and the server would then have seen one request
  // instead of two.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EXIT(
        {
          auto e = SherpaEmbedder::load();
          std::_Exit(!e && !fs::exists(home.data_dir() / "m.onnx") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(server.requests().size(), 2u) << "the next attempt downloads afresh";
}

TEST(SherpaEmbedder, MakeEmbedderDownloadsAndLoadsTheModel) {
  test::TempHome home;
  const std::string body = test::file_bytes(test_model("speaker.onnx"));
  test::HttpServer server([&](const test::SeenRequest&) { return test::CannedReply{200, {}, body}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  // With the variable unset the default file name applies, which is why the last check looks for
  // kDefaultModelFile in the temporary data directory.
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", std::nullopt);
  test::StderrCapture err;
  auto e = diarize::make_embedder();
  EXPECT_EQ(e->embed(test::speech(test::kHighVoice, 800)).size(), 80u);
  EXPECT_EQ(e->missing_model(), std::nullopt) << "the model itself";
  EXPECT_TRUE(err.contains("[voiceprint] sherpa-onnx CAM++ speaker model loaded\n")) << err.text();
  EXPECT_TRUE(fs::exists(home.data_dir() / kDefaultModelFile));
}

TEST(SherpaEmbedder, AMissingPathFallsBackToThePlaceholder) {
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "/nowhere/model.onnx");
  auto e = diarize::make_embedder();
  // The loaded model returns an empty vector for no samples, so even this call without audio tells
  // the two embedders apart.
  EXPECT_EQ(e->embed({}).size(), 64u) << "the placeholder gives 64 zeros for no samples";
  EXPECT_TRUE(e->missing_model()) << "and it says it only stands in";
}

}  // namespace
}  // namespace orvelle::voiceprint
