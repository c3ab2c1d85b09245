// The screenshot capture with a stand-in selection tool: the path goes as an argument (no
// shell), a cancelled selection leaves nothing, a PNG becomes a transcript entry with its text;
// the files' layout and distinct names.
#include "screenshots/screenshot_capture.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "../transcript/transcript_fixture.h"
#include "common/data_folder.h"
#include "common/private_file.h"
#include "parlivo/method_channel.h"
#include "screenshot_images.h"
#include "screenshots/screenshot_files.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;

namespace {

// A selection tool that records its arguments and does what SHOT_MODE says.
const char* kStandIn = R"(#!/usr/bin/python3
import os, shutil, sys
with open(os.environ["SHOT_LOG"], "a") as log:
    log.write("\x1f".join(sys.argv[1:]) + "\n")
mode = os.environ.get("SHOT_MODE", "ok")
if mode == "cancel":
    sys.exit(1)
if mode == "empty":
    open(sys.argv[-1], "wb").close()
    sys.exit(0)
shutil.copy(os.environ["SHOT_IMAGE"], sys.argv[-1])
)";

class ScreenshotCaptureTest : public TranscriptTest {
 protected:
  ScreenshotCaptureTest() {
    resetMethodChannels();
    ocr.setHandler([this](const QString&, const QVariant& args, MethodReply reply) {
      recognized << args.toMap()["path"].toString();
      // The blanks around the text are deliberate: the entry is later expected without them.
      reply(MethodResult::success(QStringLiteral("  第三季度目标 ")));
    });
    const QString script = tools.filePath("select-tool");
    QFile f(script);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kStandIn);
    // Closing flushes the script to disk and ends the write access; Linux refuses to execute a
    // file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    slideImage(1, QSize(320, 180)).save(tools.filePath("shot.png"));
    // The first item is the program and the rest are its leading arguments; the capture adds the
    // picture's path last. The setting is static and outlives the test, so the destructor puts the
    // usual one back.
    ScreenshotCapture::selectionTool = {script, "--select"};
  }
  ~ScreenshotCaptureTest() override {
    ScreenshotCapture::selectionTool = {"maim", "--select"};
    resetMethodChannels();
  }

  ShotPanel panel() {
    ShotPanel p;
    p.transcript = &tc;
    p.clock = &clock;
    // The session is read through the fixture when asked for, so a test can clear it beforehand.
    p.sessionId = [this] { return session; };
    p.mounted = [] { return true; };
    p.toast = [this](const QString& m, bool ok) { toasts << (ok ? "ok:" : "warn:") + m; };
    p.ensureAudio = [this] { ++audioChecks; };
    return p;
  }
  void capture(const char* mode) {
    // The mode stays in the environment until the capture has been awaited, because the tool
    // inherits it when it starts.
    ScopedEnvVar m("SHOT_MODE", QByteArray(mode));
    await(ScreenshotCapture::capture(panel()));
  }
  // Each run of the tool is one line, with its arguments joined by the 0x1f character. No log file
  // means the tool never ran, which gives an empty list.
  QStringList toolCalls() const {
    QFile f(tools.filePath("calls.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // 42 is the fixture's session; a folder that doesn't exist lists as empty.
  QStringList shotFiles() const { return QDir(home.dataDir() + "/screenshots/42").entryList(QDir::Files); }

  TempHome home;
  // Declared before the two environment variables below, whose initial values are paths inside
  // this folder; members are initialized in the order of declaration.
  QTemporaryDir tools;
  ScopedEnvVar log{"SHOT_LOG", tools.filePath("calls.log").toUtf8()};
  ScopedEnvVar image{"SHOT_IMAGE", tools.filePath("shot.png").toUtf8()};
  MethodChannel ocr{QStringLiteral("orvelle/ocr"), ChannelEnd::Host};
  std::optional<qint64> session = 42;
  QStringList toasts, recognized;
  int audioChecks = 0;
};

TEST_F(ScreenshotCaptureTest, WithoutASessionNothingRuns) {
  session.reset();
  capture("ok");
  EXPECT_EQ(toasts, QStringList{"warn:请先开始记录，再截取屏幕"});
  EXPECT_TRUE(toolCalls().isEmpty());
}

TEST_F(ScreenshotCaptureTest, ACancelledOrEmptySelectionLeavesNothing) {
  capture("cancel");
  capture("empty");
  // Two log lines show that the tool did run both times. The "empty" run exits with 0 and leaves a
  // file of no bytes, so the exit code alone can't decide whether there is a picture.
  EXPECT_EQ(toolCalls().size(), 2);
  EXPECT_TRUE(shotFiles().isEmpty());
  EXPECT_TRUE(tc.entries().empty());
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_TRUE(recognized.isEmpty());
}

TEST_F(ScreenshotCaptureTest, APictureBecomesAnEntryWithItsText) {
  // This line ends at 5200 ms, and the screenshot entry is expected to take the same end time
  // below.
  final(kOthers, "请看屏幕", 0, 5200);
  capture("ok");
  ASSERT_EQ(toolCalls().size(), 1);
  const QStringList args = toolCalls()[0].split(QChar(0x1f));
  ASSERT_EQ(args.size(), 2);
  EXPECT_EQ(args[0], "--select");
  // The file name is the clock's time in milliseconds, so the whole path can be worked out in
  // advance.
  const QString expected = QStringLiteral("%1/screenshots/42/%2.png").arg(home.dataDir()).arg(clock.nowEpochMs());
  EXPECT_EQ(args[1], expected);
  ASSERT_TRUE(tc.entries().back()->screenshotPath.has_value());
  // The same path must turn up in three places: the tool's last argument, the transcript entry and
  // the recognizer's request.
  EXPECT_EQ(*tc.entries().back()->screenshotPath, expected);
  EXPECT_EQ(tc.entries().back()->text, "第三季度目标");
  EXPECT_EQ(tc.entries().back()->endMs, 5200);
  EXPECT_EQ(recognized, QStringList{expected});
  EXPECT_EQ(toasts, QStringList{"ok:已截取屏幕"});
  EXPECT_EQ(audioChecks, 1);

  // A second shot in the same millisecond gets its own file.
  capture("ok");
  // The clock has not moved, so the time alone would give the first name again; two files on disk
  // show that the first was not overwritten.
  EXPECT_EQ(shotFiles().size(), 2);
  EXPECT_NE(*tc.entries().back()->screenshotPath, expected);
}

TEST_F(ScreenshotCaptureTest, ThePathIsAnArgumentNeverAShellWord) {
  QTemporaryDir odd;
  // A shell would split this name at the blanks and the semicolon and run the touch command in the
  // middle. Passed as one argument, it is just a folder name.
  const QString data = odd.filePath("my data $(touch pwned) ; echo");
  ScopedEnvVar xdg("XDG_DATA_HOME", data.toUtf8());
  capture("ok");
  ASSERT_EQ(toolCalls().size(), 1);
  EXPECT_TRUE(toolCalls()[0].endsWith(".png"));
  EXPECT_TRUE(toolCalls()[0].contains(data + "/Parlivo/screenshots/42/"));
  // A relative "touch pwned" run by a shell would leave its file in the current folder, so that is
  // where to look.
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));
  EXPECT_TRUE(tc.entries().back()->screenshotPath->startsWith(data));
}

TEST_F(ScreenshotCaptureTest, NoUsableHomeNoCapture) {
  // With both variables unset there is no base for the data folder, so the capture has to stop
  // before the tool is started.
  ScopedEnvVar noHome("HOME", std::nullopt);
  ScopedEnvVar noData("XDG_DATA_HOME", std::nullopt);
  capture("ok");
  EXPECT_TRUE(toolCalls().isEmpty());
  EXPECT_TRUE(tc.entries().empty());
}

TEST_F(ScreenshotCaptureTest, AToolThatCannotStart) {
  // This list has a program and no arguments, and the program doesn't exist, so the start itself
  // fails; no file, entry or toast may come of it.
  ScreenshotCapture::selectionTool = {tools.filePath("no-such-tool")};
  capture("ok");
  EXPECT_TRUE(shotFiles().isEmpty());
  EXPECT_TRUE(tc.entries().empty());
  EXPECT_TRUE(toasts.isEmpty());
}

TEST(ScreenshotFiles, LayoutAndDistinctNames) {
  TempHome home;
  const auto a = newScreenshotPath(5, 1'700'000'000'000);
  const auto b = newScreenshotPath(5, 1'700'000'000'000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, home.dataDir() + "/screenshots/5/1700000000000.png");
  // The second request has the same session and time, so it moves on by one millisecond: ...000
  // becomes ...001.
  EXPECT_EQ(*b, home.dataDir() + "/screenshots/5/1700000000001.png");
  EXPECT_TRUE(QFileInfo(home.dataDir() + "/screenshots/5").isDir());
  // A name whose file exists already moves on too.
  QFile existing(home.dataDir() + "/screenshots/5/1700000000500.png");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  // Here the clash is with a file on disk and not with an earlier request: ...500 is taken, so
  // ...501 is returned.
  EXPECT_EQ(*newScreenshotPath(5, 1'700'000'000'500), home.dataDir() + "/screenshots/5/1700000000501.png");
}

// A deleted session's folder goes with its files; other sessions' folders stay, and a link
// (in the folder, or the folder itself) is removed without touching what it points to.
TEST(ScreenshotFiles, ASessionsFolderIsRemovedWithoutFollowingLinks) {
  TempHome home;
  QTemporaryDir outside;
  const QString kept = outside.filePath("kept.png");
  // A failed ASSERT in the lambda returns from the lambda alone, so the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to stop the test too.
  const auto touch = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
  };
  ASSERT_NO_FATAL_FAILURE(touch(kept));
  for (const qint64 id : {5, 6}) ASSERT_NO_FATAL_FAILURE(touch(*newScreenshotPath(id, 1'700'000'000'000)));
  const QString five = home.dataDir() + "/screenshots/5";
  EXPECT_EQ(sessionScreenshotFolder(5), five);
  ASSERT_TRUE(QDir().mkpath(five + "/nested"));
  // One link leads to a folder and sits a level down, the next leads to a file and sits at the
  // top. A removal that followed either would delete kept.png outside the data folder.
  ASSERT_TRUE(QFile::link(outside.path(), five + "/nested/elsewhere"));
  ASSERT_TRUE(QFile::link(kept, five + "/1700000000009.png"));

  removeSessionScreenshots(5);
  EXPECT_FALSE(QFileInfo::exists(five));
  EXPECT_TRUE(QFileInfo::exists(home.dataDir() + "/screenshots/6/1700000000000.png"));
  EXPECT_TRUE(QFileInfo::exists(kept));
  removeSessionScreenshots(5);  // nothing left: nothing happens
  // Session 7 never had a folder, so removing it must be as harmless as removing session 5 twice.
  removeSessionScreenshots(7);

  // The session's folder is itself a link: the link goes, its target stays.
  ASSERT_TRUE(QFile::link(outside.path(), home.dataDir() + "/screenshots/8"));
  removeSessionScreenshots(8);
  // The check asks about the link itself, since exists() would follow it and answer for the
  // target.
  EXPECT_FALSE(QFileInfo(home.dataDir() + "/screenshots/8").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(kept));
}

TEST(ScreenshotFiles, TheDataFolderIsCreatedPrivate) {
  struct Case {
    const char* what;
    std::function<bool()> create;
  };
  // The two functions are stored here and called later, once each case has its own home, so each
  // must create the data folder itself.
  const Case cases[] = {
      {"a screenshot's path", [] { return newScreenshotPath(5, 1).has_value(); }},
      {"a private file", [] { return writePrivateFile(appDataDir() + "/remote_config.json", "{}"); }},
  };
  for (const auto& c : cases) {
    TempHome home;
    // Under a mask of 022 a folder made with default permissions would be 0755, so 0700 shows that
    // the code sets the mode itself.
    const mode_t oldMask = ::umask(022);
    const bool made = c.create();
    ::umask(oldMask);
    // The result is checked after the mask is restored, because a failed ASSERT returns at once
    // and would leave the changed mask to the tests that follow.
    ASSERT_TRUE(made) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home.dataDir()).constData(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
  }
}

}  // namespace
