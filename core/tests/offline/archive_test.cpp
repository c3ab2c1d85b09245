// Safe unpacking of model archives: good archives unpack, malicious ones are refused with
// nothing written outside the target folder, and the limits hold.
#include "offline/archive.h"

#include <gtest/gtest.h>

#include "model_files.h"
#include "offline/archive_library.h"
#include "segmentation_files.h"
#include "support/temp_home.h"

namespace orvelle::offline {
namespace {

namespace fs = std::filesystem;
using test::segmentation_file;

// Prepared archives go through unpack_tar_bz2 into folders below a temporary home, and listing()
// then shows what really reached the disk. Good archives are compared with an exact tree; refused
// ones are judged by their message and by a listing taken from above the target folder. The limits
// on bytes and entries are tried at and just below what the good archive needs. The last two tests
// cover the loading of libarchive, the second in a child process that names the library file
// before its first unpack.
constexpr const char* kFolder = "sherpa-onnx-pyannote-segmentation-3-0";

// Every path below `root`, with links noted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator does not descend through links to folders, so a link shows up as an entry and not
  // as the contents of its target.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) rel += " (link)";
    out.push_back(rel);
  }
  // The order of directory iteration is unspecified, so the paths are sorted to be comparable with
  // a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Unpack, GoodArchivesUnpackFoldersAndFiles) {
  test::TempHome home;
  struct Case {
    const char* archive;
    std::vector<std::string> tree;
  };
  const Case cases[] = {
      {"good.tar.bz2", {kFolder, std::string(kFolder) + "/README.md", std::string(kFolder) + "/model.onnx"}},
      {"dotted.tar.bz2", {kFolder, std::string(kFolder) + "/model.onnx"}},
  };
  for (const auto& c : cases) {
    const fs::path dest = home.path() / c.archive;
    // The target folder is made here, before the unpack. Each archive gets its own, so the exact
    // tree comparison sees the entries of one archive only.
    fs::create_directories(dest);
    auto s = unpack_tar_bz2(segmentation_file(c.archive), dest);
    ASSERT_TRUE(s) << c.archive << ": " << s.error().report();
    EXPECT_EQ(listing(dest), c.tree) << c.archive;
    EXPECT_EQ(test::file_bytes(dest / kFolder / "model.onnx"), test::file_bytes(segmentation_file("segmentation.onnx")));
    // The file must end up readable by everyone and writable by its owner only (0644). The mask
    // limits the comparison to the permission bits proper.
    EXPECT_EQ(fs::status(dest / kFolder / "model.onnx").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
}

TEST(Unpack, MaliciousAndBrokenArchivesAreRefusedWithNothingOutside) {
  struct Case {
    const char* archive;
    const char* error;
  };
  const Case cases[] = {
      {"traversal.tar.bz2", "entry outside the target folder refused: ../escape.txt"},
      {"inner_traversal.tar.bz2", "entry outside the target folder refused"},
      {"absolute.tar.bz2", "entry outside the target folder refused: /tmp/orvelle-absolute-escape.txt"},
      {"symlink.tar.bz2", "link entry refused: sherpa-onnx-pyannote-segmentation-3-0/out"},
      {"symlink_model.tar.bz2", "link entry refused"},
      {"hardlink.tar.bz2", "link entry refused: sherpa-onnx-pyannote-segmentation-3-0/copy.onnx"},
      {"device.tar.bz2", "special file entry refused: sherpa-onnx-pyannote-segmentation-3-0/null"},
      {"fifo.tar.bz2", "special file entry refused"},
      {"not_an_archive.tar.bz2", ""},
      {"truncated.tar.bz2", ""},
  };
  for (const auto& c : cases) {
    // Each case has a new home, so files left by one refused archive cannot be taken for the
    // output of the next.
    test::TempHome home;
    // The target sits two folders down, so that an escape by "..", "../.." or a link shows.
    const fs::path dest = home.path() / "a" / "b" / "dest";
    fs::create_directories(dest);
    auto s = unpack_tar_bz2(segmentation_file(c.archive), dest);
    ASSERT_FALSE(s) << c.archive;
    // This is a substring match: some rows spell out the entry's name, others only the kind of
    // refusal.
    EXPECT_NE(s.error().message().find(c.error), std::string::npos) << c.archive << ": " << s.error().message();
    // The listing starts at the home, not at the target, so a file written one or two folders too
    // high is seen.
    for (const auto& p : listing(home.path())) {
      // Only places outside the target are ruled out. Entries unpacked before the refused one may
      // remain inside it, and "a" and "a/b" are the parents made above.
      EXPECT_TRUE(p.rfind("a/b/dest", 0) == 0 || p == "a" || p == "a/b") << c.archive << " wrote " << p;
      EXPECT_EQ(p.find("escape"), std::string::npos) << c.archive << " wrote " << p;
      EXPECT_EQ(p.find("(link)"), std::string::npos) << c.archive << " made a link " << p;
    }
    // An absolute path lies outside the home, where the listing cannot see it, so it is checked
    // separately.
    EXPECT_FALSE(fs::exists("/tmp/orvelle-absolute-escape.txt"));
  }
}

TEST(Unpack, LimitsBoundWhatAnArchiveMayHold) {
  test::TempHome home;
  struct Case {
    UnpackLimits limits;
    const char* error;
  };
  // Each row has one limit that is too small and one that is ample. The good archive holds three
  // entries, the folder and two files, so 2 is one too few.
  const Case cases[] = {
      {{100, 4096}, "archive unpacks to more than 100 bytes"},
      {{1u << 20, 2}, "archive holds more than 2 entries"},
  };
  for (const auto& c : cases) {
    // The entry limit, 4096 or 2, serves as the folder name and keeps the two cases apart.
    const fs::path dest = home.path() / std::to_string(c.limits.max_entries);
    fs::create_directories(dest);
    auto s = unpack_tar_bz2(segmentation_file("good.tar.bz2"), dest, c.limits);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
  }
  // The whole archive fits its exact size.
  const uint64_t exact = fs::file_size(segmentation_file("segmentation.onnx")) + 34;  // model and README
  // Both limits are inclusive: three entries pass a limit of 3, and the exact byte count passes
  // while one byte less fails.
  EXPECT_TRUE(unpack_tar_bz2(segmentation_file("good.tar.bz2"), home.path(), {exact, 3}));
  EXPECT_FALSE(unpack_tar_bz2(segmentation_file("good.tar.bz2"), home.path(), {exact - 1, 3}));
  // An archive that does not exist is reported as a failed result like the others.
  EXPECT_FALSE(unpack_tar_bz2(home.path() / "missing.tar.bz2", home.path()));
}

// libarchive is opened on the first unpack: a file that is not the library is an error naming
// it, and without the library an unpack fails with that error and writes nothing (in a child
// that chooses the file before its first unpack).
TEST(ArchiveLibrary, AFileThatIsNotTheLibraryIsAnErrorNamingIt) {
  // The two rows fail at different steps: the first file cannot be loaded, while the second loads
  // but lacks the function looked up in it.
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {
      {"libarchive-nowhere.so", "libarchive-nowhere.so: cannot open shared object file"},
      {"libm.so.6", "libm.so.6 has no archive_read_new"},
  };
  for (const Case& c : cases) {
    auto api = open_archive_library(c.file);
    ASSERT_FALSE(api) << c.file;
    EXPECT_EQ(api.error().message(), "open libarchive") << c.file;
    // The message stays general, and the single cause carries the file name and the detail.
    ASSERT_EQ(api.error().causes().size(), 1u) << c.file;
    EXPECT_NE(api.error().causes()[0].find(c.cause), std::string::npos) << api.error().report();
  }
}

TEST(ArchiveLibraryDeathTest, WithoutTheLibraryAnUnpackFailsWithItsError) {
  // The child starts the test program afresh, so the unpacks of the tests above cannot have opened
  // the library already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, which is 0 only if the unpack gave the library's
  // error and the home is still empty.
  EXPECT_EXIT(
      {
        use_archive_library("libarchive-nowhere.so");
        test::TempHome home;
        auto s = unpack_tar_bz2(segmentation_file("good.tar.bz2"), home.path());
        std::_Exit(!s && s.error().message() == "open libarchive" && listing(home.path()).empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle::offline
