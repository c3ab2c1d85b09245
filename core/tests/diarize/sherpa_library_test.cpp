// sherpa-onnx opened on first use: a file that is missing or is not the library is an error of
// the calls that need it, and the process lives on (children choose the file before the first
// use).
#include "voiceprint/sherpa_library.h"

#include <gtest/gtest.h>

#include "diarize/diarizer_embedder.h"
#include "model_files.h"
#include "voiceprint/sherpa_embedder.h"
#include "voices.h"

namespace orvelle::voiceprint {
namespace {

using test::test_model;

// Opens the sherpa-onnx shared library at run time and follows a failure from the opening call up
// to the embedder that needs it. open_sherpa_library tries the file it is given, while sherpa_api
// serves one opened copy to the whole process. A different file must therefore be chosen before
// the first use, which is why that case runs in a child process.
TEST(SherpaLibrary, OpensTheReleaseWithEveryFunction) {
  auto api = open_sherpa_library(kSherpaLibrary);
  ASSERT_TRUE(api) << api.error().report();
  EXPECT_STREQ(api->GetVersionStr(), "1.13.4");
  auto shared = sherpa_api();
  ASSERT_TRUE(shared) << shared.error().report();
  EXPECT_EQ(*sherpa_api(), *shared) << "opened once for the process";
}

TEST(SherpaLibrary, AFileThatIsNotTheLibraryIsAnErrorNamingIt) {
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {
      {"libsherpa-onnx-nowhere.so", "libsherpa-onnx-nowhere.so: cannot open shared object file"},
      {"libm.so.6", "libm.so.6 has no SherpaOnnxGetVersionStr"},
  };
  for (const Case& c : cases) {
    auto api = open_sherpa_library(c.file);
    ASSERT_FALSE(api) << c.file;
    EXPECT_EQ(api.error().message(), "open sherpa-onnx") << c.file;
    ASSERT_EQ(api.error().causes().size(), 1u) << c.file;
    EXPECT_NE(api.error().causes()[0].find(c.cause), std::string::npos) << api.error().report();
  }
}

TEST(SherpaLibraryDeathTest, WithoutTheLibraryTheModelFailsAndThePlaceholderEmbeds) {
  // A plain fork could inherit a library that an earlier test had already opened, and the new file
  // name would come too late. Running the binary again gives the child a fresh start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_sherpa_library("libsherpa-onnx-nowhere.so");
        auto direct = SherpaEmbedder::load_file(test_model("speaker.onnx"));
        const bool failed = !direct && direct.error().message() == "create sherpa-onnx speaker embedding extractor" &&
                            direct.error().report().find("open sherpa-onnx") != std::string::npos;
        ::setenv("ORVELLE_SPEAKER_MODEL", test_model("speaker.onnx").c_str(), 1);
        auto e = diarize::make_embedder();
        const bool placeholder = e->embed(test::speech(test::kLowVoice, 500)).size() == 64;
        std::_Exit(failed && placeholder && sherpa_version().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "placeholder embedder \\(model unavailable\\): create sherpa-onnx speaker embedding extractor");
}

}  // namespace
}  // namespace orvelle::voiceprint
