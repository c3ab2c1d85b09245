// The speaker model file: its name, its place, and its download from a loopback release site.
#include "voiceprint/model_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "diarize/diarizer_embedder.h"
#include "model_files.h"
#include "stderr_capture.h"
#include "support/endless_server.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace orvelle::voiceprint {
namespace {

namespace fs = std::filesystem;
using test::CannedReply;
using test::HttpServer;
using test::ScopedEnv;
using test::SeenRequest;
using namespace std::chrono_literals;

// Points the model lookup and download at loopback servers and judges them by the files left in
// the data directory, the error report and the number of requests the server saw. The model name
// and base URL reach the code through environment variables held for one scope, and a temporary
// home supplies the data directory. The size limit, the timings and the back-off outlive a single
// call: the first two are process-wide settings that tests save or reset, and the back-off is
// looked up by the model's target path. A request's kind matters after a failure: a background one
// is refused during the wait, a user's one goes out anyway.
TEST(ModelFile, NameRules) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  };
  const std::string def = kDefaultModelFile;
  // A value is taken as a file name only if it has no slash, is valid UTF-8 and ends in exactly
  // ".onnx"; the suffix check is case-sensitive, and a bare ".onnx" passes. Other values fall back
  // to the default name instead of failing.
  const Case cases[] = {
      {std::nullopt, def},
      {"", def},
      {"mine.onnx", "mine.onnx"},
      {".onnx", ".onnx"},
      {"/abs/path/mine.onnx", def},
      {"dir/mine.onnx", def},
      {"mine.ONNX", def},
      {"mine.onnx.bak", def},
      {"mine", def},
      {"\xff\xfe.onnx", def},
      {"ResNet34.onnx", "ResNet34.onnx"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVELLE_SPEAKER_MODEL", c.value);
    EXPECT_EQ(current_model_file(), c.want) << c.value.value_or("<unset>");
  }
}

TEST(ModelFile, PathSettingIsUsedUnchangedWithoutDownload) {
  test::TempHome home;
  // This server is there only to prove that no request arrives.
  HttpServer server([](const SeenRequest&) { return CannedReply{}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  // Nothing exists at this path, yet the call succeeds: a path setting is returned without
  // checking the file, so a wrong one shows up only when the model is loaded.
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "/nowhere/at/all/ResNet.onnx");
  auto p = ensure_model_file();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(p->path, "/nowhere/at/all/ResNet.onnx");
  EXPECT_FALSE(p->installed_now);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(current_model_file(), kDefaultModelFile) << "a path leaves the default name for the thresholds";
}

TEST(ModelFile, DownloadsOnFirstUseThroughAPartFile) {
  test::TempHome home;
  const std::string body = test::file_bytes(test::test_model("speaker.onnx"));
  const fs::path want = home.data_dir() / kDefaultModelFile;
  // Both flags start at the value that fails the test, so a handler that never ran cannot pass
  // unnoticed.
  bool part_seen = false, final_seen = true;
  // The handler looks at the disk before it answers, so the .part file must already exist when the
  // request goes out, not just when the body arrives.
  HttpServer server([&](const SeenRequest&) {
    part_seen = fs::exists(fs::path(want.string() + ".part"));
    final_seen = fs::exists(want);
    return CannedReply{200, {}, body};
  });
  // The base ends in a slash here and in none of the other tests; the expected target below has a
  // single slash at the join, so both forms work.
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url() + "/releases/");
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", std::nullopt);
  test::StderrCapture err;
  auto p = ensure_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(*p, want);
  EXPECT_EQ(test::file_bytes(want), body);
  EXPECT_TRUE(part_seen) << "the body goes to the .part file first";
  EXPECT_FALSE(final_seen) << "the model appears only when complete";
  EXPECT_FALSE(fs::exists(want.string() + ".part"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, std::string("/releases/speaker-recongition-models/") + kDefaultModelFile);
  EXPECT_TRUE(err.contains(std::string("[voiceprint] downloading ") + kDefaultModelFile + " \u2026\n")) << err.text();
  EXPECT_TRUE(err.contains("[voiceprint] saved " + std::to_string(body.size()) + " bytes to " + want.string() + "\n"))
      << err.text();

  // ensure_model_file also tells whether this very call installed the file, which ensure_model's
  // plain path cannot show.
  auto again = ensure_model_file();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->installed_now);
  EXPECT_EQ(server.requests().size(), 1u) << "an installed model is never fetched again";
}

TEST(ModelFile, SimultaneousFirstUsesShareOneDownload) {
  test::TempHome home;
  const std::string body = test::file_bytes(test::test_model("speaker.onnx"));
  // The 300 ms delay keeps the first download open while the other threads arrive, so they meet
  // one in progress and not a finished file.
  HttpServer server([&](const SeenRequest&) { return CannedReply{200, {}, body, std::chrono::milliseconds(300)}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
  std::vector<std::thread> users;
  // Slots start as errors, so one that its thread never filled fails below.
  std::vector<Result<fs::path>> got(4, Error("not run"));
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // `i` is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < got.size(); ++i) users.emplace_back([&, i] { got[i] = ensure_model(); });
  for (auto& t : users) t.join();
  for (const auto& r : got) {
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(*r, home.data_dir() / "m.onnx");
  }
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(test::file_bytes(home.data_dir() / "m.onnx"), body);
}

TEST(ModelFile, BareNameIsFetchedUnderThatNameEscaped) {
  test::TempHome home;
  const std::string body = test::file_bytes(test::test_model("speaker.onnx"));
  HttpServer server([&](const SeenRequest&) { return CannedReply{200, {}, body}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "my model#1.onnx");
  auto p = ensure_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(*p, home.data_dir() / "my model#1.onnx");
  ASSERT_EQ(server.requests().size(), 1u);
  // The space becomes %20 and the # becomes %23, since a raw # would start a URL fragment and cut
  // the name short. The file on disk keeps the unescaped name.
  EXPECT_EQ(server.requests()[0].target, "/speaker-recongition-models/my%20model%231.onnx");
}

TEST(ModelFile, FailedDownloadsLeaveNothingBehind) {
  const std::string good = test::file_bytes(test::test_model("speaker.onnx"));
  struct Case {
    const char* what;
    CannedReply reply;
  };
  // The last two cases are complete 200 replies and still fail, so the content is checked as well
  // as the transfer. The truncated case stops the body at half its length.
  const Case cases[] = {
      {"a 404", {404, {}, "not here"}},
      {"a server error", {503, {}, ""}},
      {"a truncated body", {200, {}, good, {}, false, good.size() / 2}},
      {"a dropped connection", {200, {}, "", {}, true}},
      {"a page that is not a model", {200, {{"Content-Type", "text/html"}}, "<html>moved</html>"}},
      {"a model without its metadata", {200, {}, test::file_bytes(test::test_model("no_framework.onnx"))}},
  };
  for (const auto& c : cases) {
    // A new home for each case gives a new target path, so the back-off left by the previous case
    // does not block this one's first request.
    test::TempHome home;
    HttpServer server([&](const SeenRequest&) { return c.reply; });
    ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
    ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
    // A background use, then another within the back-off (no request), then the user's.
    for (ModelRequest request : {ModelRequest::Background, ModelRequest::Background, ModelRequest::User}) {
      auto p = ensure_model(request);
      ASSERT_FALSE(p) << c.what;
      // A refusal during the back-off carries the same top message as a real failure; only its
      // cause differs.
      EXPECT_EQ(p.error().message(), "download speaker model") << c.what;
      EXPECT_FALSE(fs::exists(home.data_dir() / "m.onnx")) << c.what;
      EXPECT_FALSE(fs::exists(home.data_dir() / "m.onnx.part")) << c.what;
    }
    // Three calls make two requests: the first background use sends one, the second is refused,
    // and the user's sends another.
    EXPECT_EQ(server.requests().size(), 2u) << c.what << ": the user's attempt tries again";
  }
}

// A release site whose answer never ends: the download ends at the size limit (the default one
// is room for the largest model) or, for one that trickles, at the stall limit; nothing stays.
TEST(ModelFile, AnEndlessOrTricklingDownloadEndsAndLeavesNothing) {
  EXPECT_EQ(speaker_model_max_bytes(), kMaxSpeakerModelBytes);
  // Kept so that the last line can put the process-wide timings back for later tests.
  const ModelDownloadTimings defaults = model_download_timings();
  ModelDownloadTimings t;
  t.stall_time = 1s;
  set_model_download_timings(t);
  // 1 << 20 is 1048576, the number in the expected causes.
  set_speaker_model_max_bytes(1 << 20);
  using Body = test::EndlessServer::Body;
  const struct {
    Body body;
    const char* cause;  // the start of it
  } cases[] = {
      {Body::Declared, "download larger than 1048576 bytes"},
      {Body::Undeclared, "download larger than 1048576 bytes"},
      {Body::Trickle, "Timeout was reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.body));
    test::TempHome home;
    test::EndlessServer site(c.body);
    ScopedEnv base("ORVELLE_MODEL_BASE_URL", site.base_url());
    ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
    const auto started = std::chrono::steady_clock::now();
    auto p = ensure_model(ModelRequest::User);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "download speaker model");
    ASSERT_EQ(p.error().causes().size(), 1u) << p.error().report();
    // rfind from position 0 gives 0 only if the cause starts with the expected text, so whatever
    // detail follows is ignored.
    EXPECT_EQ(p.error().causes()[0].rfind(c.cause, 0), 0u) << p.error().report();
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(fs::exists(home.data_dir() / "m.onnx"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "m.onnx.part"));
    // One call makes one request; a failed download is not retried inside it.
    EXPECT_EQ(site.requests(), 1);
  }
  set_speaker_model_max_bytes(kMaxSpeakerModelBytes);
  set_model_download_timings(defaults);
}

TEST(ModelFile, BackgroundUsesWaitOutABackoffThatDoublesAfterEachFailedDownload) {
  test::TempHome home;
  // The server's handler reads this while the test changes it, so both sides take `mu`.
  bool up = false;
  std::mutex mu;
  const std::string good = test::file_bytes(test::test_model("speaker.onnx"));
  HttpServer server([&](const SeenRequest&) {
    std::lock_guard lock(mu);
    return up ? CannedReply{200, {}, good} : CannedReply{503, {}, "down"};
  });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
  const ModelDownloadTimings defaults = model_download_timings();
  ModelDownloadTimings t;
  t.first_backoff = 200ms;
  t.max_backoff = 500ms;
  set_model_download_timings(t);
  // This refers to the same object that the downloads to this path update, so the test can read
  // the wait directly.
  DownloadBackoff& backoff = DownloadBackoff::of(home.data_dir() / "m.onnx");

  // Each failed download sets the next wait: 200, 400, then 500 ms at most.
  for (auto want : {200ms, 400ms, 500ms, 500ms}) {
    // The next background use sends a request only once the wait has run out.
    ASSERT_EQ(backoff.wait_left(), 0ms);
    auto p = ensure_model(ModelRequest::Background);
    ASSERT_FALSE(p);
    const auto left = backoff.wait_left();
    EXPECT_LE(left, want);
    // Some of the wait has passed by the time it is read: after the second failure, for example,
    // it must lie above 300 and at most at 400 ms.
    EXPECT_GT(left, want - 100ms);
    auto refused = ensure_model(ModelRequest::Background);
    ASSERT_FALSE(refused);
    // The remaining time is rounded up to whole seconds, so even 200 ms reads as 1 s.
    EXPECT_EQ(refused.error().report(),
              "download speaker model\n\nCaused by:\n    last download failed; next try in 1 s");
    std::this_thread::sleep_for(backoff.wait_left() + 20ms);
  }
  // Eight calls, four requests: the second call of each round was refused.
  EXPECT_EQ(server.requests().size(), 4u) << "no request during a back-off";

  // A success starts the back-off over from the first wait.
  {
    std::lock_guard lock(mu);
    up = true;
  }
  ASSERT_TRUE(ensure_model(ModelRequest::Background));
  // With the file still in place the next call would find it and not download at all.
  fs::remove(home.data_dir() / "m.onnx");
  {
    std::lock_guard lock(mu);
    up = false;
  }
  ASSERT_FALSE(ensure_model(ModelRequest::Background));
  // Without the reset, this failure would have set a wait near the 500 ms cap.
  EXPECT_LE(backoff.wait_left(), 200ms);
  set_model_download_timings(defaults);
}

TEST(ModelFile, LocalFailures) {
  test::TempHome home;
  HttpServer server([](const SeenRequest&) { return CannedReply{}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", "m.onnx");
  // A directory in the .part file's place makes it impossible to open for writing. That happens
  // before the network is used, hence no request.
  fs::create_directories(home.data_dir() / "m.onnx.part");
  auto p = ensure_model();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "write speaker model");
  EXPECT_TRUE(server.requests().empty());

  {
    ScopedEnv no_home("HOME", std::nullopt);
    auto q = ensure_model();
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), "no app data dir");
  }
}

TEST(ModelFile, ADirectoryAtTheModelPathCountsAsPresent) {
  test::TempHome home;
  HttpServer server([](const SeenRequest&) { return CannedReply{}; });
  ScopedEnv base("ORVELLE_MODEL_BASE_URL", server.base_url());
  ScopedEnv model("ORVELLE_SPEAKER_MODEL", std::nullopt);
  // Presence is judged by existence alone, so the directory is returned as the model and the
  // trouble surfaces only when the embedder loads it.
  fs::create_directories(home.data_dir() / kDefaultModelFile);
  auto p = ensure_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(*p, home.data_dir() / kDefaultModelFile);

  test::StderrCapture err;
  auto embedder = diarize::make_embedder();
  // The length tells the two apart: the placeholder gives 64 values, the generated speaker model
  // 80.
  EXPECT_EQ(embedder->embed(std::vector<float>(8000, 0.1f)).size(), 64u) << "the placeholder";
  EXPECT_EQ(embedder->missing_model(), "create sherpa-onnx speaker embedding extractor");
  EXPECT_TRUE(
      err.contains("[voiceprint] placeholder embedder (model unavailable): "
                   "create sherpa-onnx speaker embedding extractor\n"))
      << err.text();
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvelle::voiceprint
