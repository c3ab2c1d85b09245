// The segmentation model's path rules, and its download and unpacking from a loopback server.
#include "offline/segmentation_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "model_files.h"
#include "segmentation_files.h"
#include "stderr_capture.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace orvelle::offline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::segmentation_file;

constexpr const char* kArchivePath = "/speaker-segmentation-models/sherpa-onnx-pyannote-segmentation-3-0.tar.bz2";

// Serves one archive file of the generated ones (or a status) and counts the requests.
class ArchiveServer {
 public:
  // The members are built in the order they are declared: the bytes are read first, then the
  // server starts, and only then can its address go into ORVELLE_MODEL_BASE_URL. Tear-down runs
  // backwards, so the setting goes before the server, and the server before the bytes its handler
  // reads through `this`.
  explicit ArchiveServer(std::string archive, int status = 200, std::chrono::milliseconds delay = 0ms)
      : body_(test::file_bytes(segmentation_file(archive))),
        server_([this, status, delay](const test::SeenRequest&) {
          return test::CannedReply{status, {}, body_, delay};
        }),
        base_("ORVELLE_MODEL_BASE_URL", server_.base_url()) {}
  std::vector<test::SeenRequest> requests() const { return server_.requests(); }

 private:
  std::string body_;
  test::HttpServer server_;
  ScopedEnv base_;
};

// Where the model is expected when no setting names one. The tests compare against this path both
// for success and for nothing having been left behind.
fs::path default_model(const test::TempHome& home) { return home.data_dir() / kSegmentationFolder / "model.onnx"; }

// What the data folder holds (names only, one level).
std::vector<std::string> data_entries(const test::TempHome& home) {
  // A data folder that was never created counts as empty, because directory_iterator throws on a
  // missing path. The sort is there because directory order is unspecified and callers compare
  // whole lists.
  std::vector<std::string> out;
  if (!fs::exists(home.data_dir())) return out;
  for (const auto& e : fs::directory_iterator(home.data_dir())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SegmentationModel, DownloadsAndUnpacksOnFirstUse) {
  test::TempHome home;
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  ArchiveServer server("good.tar.bz2");
  test::StderrCapture err;
  auto p = ensure_segmentation_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(*p, default_model(home));
  // The archive's model.onnx has to match the generated segmentation.onnx byte for byte, so a
  // short or altered unpack fails here even though the path is right.
  EXPECT_EQ(test::file_bytes(*p), test::file_bytes(segmentation_file("segmentation.onnx")));
  EXPECT_TRUE(fs::exists(p->parent_path() / "README.md"));
  EXPECT_TRUE(err.contains("[diar-offline] downloading sherpa-onnx-pyannote-segmentation-3-0.tar.bz2 \u2026\n"))
      << err.text();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, kArchivePath);
  EXPECT_EQ(data_entries(home), std::vector<std::string>{kSegmentationFolder}) << "no archive, no scratch left";

  // The server is still running, so a second download would succeed unnoticed; only the unchanged
  // request count shows that the installed file was reused.
  ASSERT_TRUE(ensure_segmentation_model());
  EXPECT_EQ(server.requests().size(), 1u) << "an installed model is used as it is";
}

TEST(SegmentationModel, SettingIsUsedWhenSomethingIsThere) {
  test::TempHome home;
  ArchiveServer server("good.tar.bz2");
  {
    // The 8 kHz model differs from the one in the archive, so getting this path back proves the
    // setting won. It also shows that the rate is not judged at this stage. The block ends the
    // setting before the second half makes its own.
    ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", segmentation_file("seg_rate_8k.onnx").string());
    auto p = ensure_segmentation_model();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, segmentation_file("seg_rate_8k.onnx"));
    EXPECT_TRUE(server.requests().empty());
  }
  test::StderrCapture err;
  // The path lies inside the temporary home in a folder nobody creates, so it is sure to be
  // missing on every machine.
  const std::string missing = (home.path() / "nowhere" / "model.onnx").string();
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", missing);
  auto p = ensure_segmentation_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_EQ(*p, default_model(home)) << "a setting with nothing behind it is ignored";
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(err.text().find(missing), std::string::npos) << "no message about the setting";
  EXPECT_EQ(err.text().find("ORVELLE_SEGMENTATION_MODEL"), std::string::npos);
}

TEST(SegmentationModel, AFolderWithoutTheModelIsReplaced) {
  test::TempHome home;
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  const fs::path folder = home.data_dir() / kSegmentationFolder;
  // Makes the data folder and the model folder on the way to "half"; the ofstream below creates no
  // folders and would otherwise write nothing.
  fs::create_directories(folder / "half");
  std::ofstream(folder / "stale.txt") << "left by an old unpack";
  ArchiveServer server("good.tar.bz2");
  auto p = ensure_segmentation_model();
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_TRUE(fs::exists(*p));
  // The old folder is replaced as a whole: unpacking over it would have left stale.txt next to the
  // new model.
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_EQ(data_entries(home), std::vector<std::string>{kSegmentationFolder});
}

TEST(SegmentationModel, FailuresLeaveNoModelAndTheNextCallTriesAgain) {
  // `message` is the exact error text, except that one ending in "contain " gets the model path
  // added in the loop, since that path depends on the home made for each case.
  struct Case {
    const char* archive;
    int status;
    SegmentationLimits limits;
    std::string message;
  };
  SegmentationLimits tight_bytes;
  tight_bytes.unpack.max_bytes = 600;  // the model file is cut off part-way
  SegmentationLimits tight_download;
  // This cap applies to the archive as it is fetched, so the error comes from the download step.
  // The 600 bytes above cap what is unpacked, so there the download succeeds and the extraction
  // fails.
  tight_download.download.max_bytes = 100;
  const Case cases[] = {
      {"good.tar.bz2", 404, {}, "download segmentation model"},
      {"good.tar.bz2", 200, tight_download, "download segmentation model"},
      {"not_an_archive.tar.bz2", 200, {}, "extract segmentation model archive"},
      {"truncated.tar.bz2", 200, {}, "extract segmentation model archive"},
      {"traversal.tar.bz2", 200, {}, "extract segmentation model archive"},
      {"symlink_model.tar.bz2", 200, {}, "extract segmentation model archive"},
      {"good.tar.bz2", 200, tight_bytes, "extract segmentation model archive"},
      {"broken_model.tar.bz2", 200, {}, "extract segmentation model archive"},
      {"no_model.tar.bz2", 200, {}, "segmentation archive did not contain "},
  };
  for (const auto& c : cases) {
    // A new home for each case, so a model installed by the good download of one case cannot
    // satisfy or upset the checks of the next.
    test::TempHome home;
    ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
    {
      ArchiveServer server(c.archive, c.status);
      auto p = ensure_segmentation_model(c.limits);
      ASSERT_FALSE(p) << c.archive;
      std::string want = c.message;
      if (want.ends_with("contain ")) want += default_model(home).string();
      EXPECT_EQ(p.error().message(), want) << c.archive;
      EXPECT_FALSE(fs::exists(default_model(home))) << c.archive;
      EXPECT_FALSE(fs::exists(home.data_dir() / kSegmentationFolder)) << c.archive << ": no partial folder";
      // Wider than the two checks above: a leftover archive or scratch folder of any name in the
      // data folder is reported too.
      for (const auto& e : data_entries(home)) ADD_FAILURE() << c.archive << " left " << e;
      // data_entries sees only the data folder itself, so a file that an archive entry placed one
      // level higher is looked for separately.
      EXPECT_FALSE(fs::exists(home.data_dir().parent_path() / "escape.txt"));
    }
    // Nothing left behind stands in the way: a request that passes the back-off downloads again.
    ArchiveServer good("good.tar.bz2");
    // Default limits again, so the tight ones of a case do not carry over. The User request
    // matters because a failed download starts a back-off during which an ordinary call can fail
    // without asking the server.
    EXPECT_TRUE(ensure_segmentation_model({}, voiceprint::ModelRequest::User)) << c.archive;
  }
}

TEST(SegmentationModel, SimultaneousFirstUsesShareOneDownload) {
  test::TempHome home;
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  // The 200 ms delay holds the first reply back while the other threads arrive. With an instant
  // reply the calls might run one after another, and one request would then only prove reuse of an
  // installed model.
  ArchiveServer server("good.tar.bz2", 200, 200ms);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (ensure_segmentation_model()) ok.fetch_add(1);
    });
  }
  // All threads must be joined before the counts are read, and before `callers` is destroyed, as
  // destroying a joinable std::thread ends the process.
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SegmentationModel, AFolderThatCannotBeCreated) {
  test::TempHome home;
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  // With .local a plain file, no folder can be made beneath it. The empty request list below shows
  // that the folder is created before anything is downloaded.
  std::ofstream(home.path() / ".local") << "a file where the folder would go";
  ArchiveServer server("good.tar.bz2");
  auto p = ensure_segmentation_model();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "create segmentation model dir");
  EXPECT_TRUE(server.requests().empty());
}

// No server is set up, because the call has to fail on the missing HOME before it gets as far as a
// download.
TEST(SegmentationModel, NoHomeNoDataFolder) {
  ScopedEnv setting("ORVELLE_SEGMENTATION_MODEL", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto p = ensure_segmentation_model();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "no app data dir");
}

TEST(SegmentationModel, MetadataCheck) {
  EXPECT_TRUE(check_segmentation_model(segmentation_file("segmentation.onnx")));
  EXPECT_TRUE(check_segmentation_model(segmentation_file("seg_rate_8k.onnx"))) << "the rate is the engine's test";
  struct Case {
    const char* model;
    const char* error;
  };
  // The texts are prefixes: rfind with position 0 matches only at the start, so the path after
  // "file at " may vary. The empty name yields the folder, which exists, so the check must ask for
  // a file and not just for existence.
  const Case cases[] = {
      {"seg_no_window_size.onnx", "segmentation model metadata \"window_size\" missing"},
      {"seg_no_num_classes.onnx", "segmentation model metadata \"num_classes\" missing"},
      {"seg_negative_shift.onnx", "segmentation model metadata \"receptive_field_shift\" invalid"},
      {"seg_zero_shift.onnx", "segmentation model receptive_field_shift invalid"},
      {"seg_tiny_window.onnx", "segmentation model window_size too small"},
      {"seg_powerset3.onnx", "unsupported segmentation model powerset_max_classes"},
      {"seg_few_classes.onnx", "segmentation model num_classes 5 below 7"},
      {"seg_not_onnx.onnx", "not an ONNX model"},
      {"missing.onnx", "no segmentation model file at "},
      {"", "no segmentation model file at "},  // the folder itself
  };
  for (const auto& c : cases) {
    auto s = check_segmentation_model(segmentation_file(c.model));
    ASSERT_FALSE(s) << c.model;
    EXPECT_EQ(s.error().message().rfind(c.error, 0), 0u) << c.model << ": " << s.error().message();
  }
}

}  // namespace
}  // namespace orvelle::offline
