// The preferences file on disk: a file that cannot be read is moved aside, privately and
// without losing the copies moved aside before it.
#include "parlivo/json_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "parlivo/log.h"

using namespace parlivo;

namespace {

// Puts a preferences file on disk, constructs the store on it, and looks at what is left in the
// folder. Constructing the store is what reads the file and, if it is unreadable, moves it to a
// numbered-apart copy beside it, so the tests write first and construct second. The helpers list
// those copies and read their bytes and permission bits. A second store on the same path is used
// to see what really reached the disk.
class JsonPreferencesTest : public ::testing::Test {
 protected:
  QString path() const { return dir_.filePath("preferences.json"); }
  // The file ends up as 0644, so a later 0600 can't be left over from the way the test wrote it. A
  // failed ASSERT here leaves this helper, not the calling test.
  void writePrefs(const QByteArray& bytes) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // As a hand-edited file would be.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  }
  // The copies moved aside, oldest first.
  QStringList asideCopies() const {
    // Sorting by name gives oldest first because the names sort in the order they were made. The
    // pattern needs the hyphen, so a plain ".bad" file is not counted.
    return QDir(dir_.path()).entryList({"preferences.json.bad-*"}, QDir::Files, QDir::Name);
  }
  static QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A file that can't be examined gives -1, which equals no real mode, so a missing file fails the
  // comparison.
  static int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
  }

  QTemporaryDir dir_;
};

// For example, nested(2) is "[[]]": well-formed JSON, so depth is the sole reason to refuse it.
QByteArray nested(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

TEST_F(JsonPreferencesTest, AFileThatCannotBeReadIsMovedAsidePrivately) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* problem;
  } cases[] = {
      {"not JSON", "{\"ov-ui-mode\":", "not a JSON object"},
      {"a list", "[1,2]", "not a JSON object"},
      {"10,000 levels", "{\"bridge-token\":" + nested(10'000) + "}", "JSON nested deeper than 64 levels: "},
      {"1,000,000 levels", "{\"bridge-token\":" + nested(1'000'000) + "}", "JSON nested deeper than 64 levels: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies from the previous case go first, so that exactly one copy can be expected below.
    for (const QString& old : asideCopies()) QFile::remove(dir_.filePath(old));
    writePrefs(c.bytes);
    // The capture has to exist before the store is constructed, since that is when the move is
    // logged.
    LogCapture log;
    JsonPreferences prefs(path());
    EXPECT_TRUE(prefs.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
    const QStringList aside = asideCopies();
    ASSERT_EQ(aside.size(), 1);
    const QString copy = dir_.filePath(aside.first());
    EXPECT_EQ(contentOf(copy), c.bytes);
    EXPECT_EQ(modeOf(copy), 0600);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(c.problem)) << log.lines().first().toStdString();
    EXPECT_TRUE(log.lines().first().endsWith("moved aside to " + copy)) << log.lines().first().toStdString();
    // The limit leaves room for two paths and 160 characters more. The deepest case is a file of
    // about 2 MB, so a line quoting the contents would break it.
    EXPECT_LT(log.lines().first().size(), 2 * path().size() + 160);
    // The store works on: the next write makes a fresh, private file.
    EXPECT_TRUE(prefs.setValue("ov-ui-mode", "dark"));
    // A new store reads the file again, so the value is known to be on disk and not just in the
    // first store's memory.
    EXPECT_EQ(JsonPreferences(path()).stringValue("ov-ui-mode"), "dark");
    EXPECT_EQ(modeOf(path()), 0600);
    QFile::remove(path());
  }
}

TEST_F(JsonPreferencesTest, TheNewestThreeCopiesAreKept) {
  // One left by an older version stays as it is.
  QFile legacy(path() + ".bad");
  ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
  legacy.write("legacy");
  legacy.close();
  for (int i = 1; i <= 5; ++i) {
    writePrefs("broken " + QByteArray::number(i));
    JsonPreferences prefs(path());
    // Over the five rounds the expected count goes 1, 2, 3, 3, 3: from the fourth on, the oldest
    // copy makes way for the new one.
    EXPECT_EQ(asideCopies().size(), std::min(i, JsonPreferences::kKeptAsideCopies));
  }
  QList<QByteArray> kept;
  for (const QString& name : asideCopies()) kept << contentOf(dir_.filePath(name));
  EXPECT_EQ(kept, (QList<QByteArray>{"broken 3", "broken 4", "broken 5"}));
  EXPECT_EQ(contentOf(path() + ".bad"), "legacy");
}

TEST_F(JsonPreferencesTest, AReadableFileIsKeptWithKeysItDoesNotKnow) {
  writePrefs(R"({"bridge-token":"K7P2QX","someone-else":[1,{"a":null}],"ov-hotwords":"[]"})");
  JsonPreferences prefs(path());
  EXPECT_EQ(prefs.stringValue("bridge-token"), "K7P2QX");
  EXPECT_TRUE(asideCopies().isEmpty());
  // Writing one key rewrites the file, and the other keys, "someone-else" among them, must survive
  // it. The new key is listed first below because keys come back sorted.
  ASSERT_TRUE(prefs.setValue("bridge-auto-announce", false));
  JsonPreferences again(path());
  EXPECT_EQ(again.keys(), (QStringList{"bridge-auto-announce", "bridge-token", "ov-hotwords", "someone-else"}));
  EXPECT_EQ(modeOf(path()), 0600);
}

}  // namespace
