// "saveImage" with the X clipboard held by another program (xclip): PNG bytes are kept as they
// are, an image of another type is converted, text alone or a missing folder gives false.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include "channels/host_channels.h"
#include "fake_platform.h"
#include "parlivo/method_channel.h"
#include "test_support.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::await;
using testing::runTool;

// Each test first lets xclip own the clipboard through offer(), then calls "saveImage" through
// save() and looks at the file it left. The clipboard data thus comes from another process through
// the X server, not from this application's own memory.
class ClipboardX11Test : public ::testing::Test {
 protected:
  // xclip keeps serving the clipboard in the background until another owner takes it; it
  // takes the selection after it has gone to the background, so wait until it offers the type.
  void offer(const QString& type, const QString& file) {
    // A failed assertion ends only this helper; the test that called it goes on.
    ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), type, QStringLiteral("-i"), file}),
              0);
    // TARGETS lists the offered types one per line, so a whole line must match. The exit status is
    // not looked at: a run that gets no answer yields no match, and the question is asked again.
    ASSERT_TRUE(parlivo::testing::waitUntil([&] {
      QByteArray targets;
      runTool(QStringLiteral("xclip"),
              {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t"),
               QStringLiteral("TARGETS")},
              &targets);
      return targets.split('\n').contains(type.toLatin1());
    }));
  }

  // A picture that cannot be saved must still be a successful call with the value false, so
  // success is expected here for every test.
  QVariant save(const QString& path) {
    const MethodChannel clipboard(QStringLiteral("orvelle/clipboard"));
    const QVariant args = QVariantMap{{QStringLiteral("path"), path}};
    const MethodResult r = await(clipboard.invoke(QStringLiteral("saveImage"), args));
    EXPECT_TRUE(r.isSuccess());
    return r.value;
  }

  // The file is closed when `f` goes out of scope, so the bytes are written out before the caller
  // uses the path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }

  // A file that cannot be opened reads as empty, which then fails the caller's check of the
  // content.
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  parlivo::testing::FakePreferences preferences;
  HostChannels channels{preferences};
  QTemporaryDir dir;
};

// The yellow line lies at row 12 of 24, just off the middle: turned upside down it would land on
// row 11, and the colour checks would notice.
QImage picture() {
  QImage image(48, 24, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 200));
  for (int x = 0; x < 48; ++x) image.setPixelColor(x, 12, Qt::yellow);
  return image;
}

TEST_F(ClipboardX11Test, PngOnTheClipboardIsWrittenByteForByte) {
  const QString source = dir.filePath(QStringLiteral("source.png"));
  // Saved with a text chunk, which a re-encoding would lose.
  QImage image = picture();
  image.setText(QStringLiteral("Comment"), QStringLiteral("kept as it is"));
  ASSERT_TRUE(image.save(source, "PNG", 9));
  offer(QStringLiteral("image/png"), source);
  const QString target = write(QStringLiteral("pasted.png"), "an older file that is replaced");

  EXPECT_EQ(save(target), QVariant(true));
  // cmp exits with 0 only when both files have the same bytes, so remains of the older file would
  // fail here too.
  EXPECT_EQ(runTool(QStringLiteral("cmp"), {source, target}), 0);
}

TEST_F(ClipboardX11Test, ImageOfAnotherTypeIsConvertedToPng) {
  const QString source = dir.filePath(QStringLiteral("source.bmp"));
  ASSERT_TRUE(picture().save(source, "BMP"));
  offer(QStringLiteral("image/bmp"), source);
  const QString target = dir.filePath(QStringLiteral("pasted.png"));

  EXPECT_EQ(save(target), QVariant(true));
  // The file name says nothing about the content, so the PNG signature is checked: a BMP copied
  // unchanged would start with "BM".
  EXPECT_TRUE(read(target).startsWith("\x89PNG"));
  const QImage written(target, "PNG");
  ASSERT_EQ(written.size(), QSize(48, 24));
  EXPECT_EQ(written.pixelColor(5, 12), QColor(Qt::yellow));
  EXPECT_EQ(written.pixelColor(5, 3), QColor(20, 120, 200));
}

// The clipboard is not empty here, but offers no image type; that must count as nothing to save.
TEST_F(ClipboardX11Test, TextAloneGivesFalseAndNoFile) {
  offer(QStringLiteral("UTF8_STRING"), write(QStringLiteral("note.txt"), "only some text"));
  const QString target = dir.filePath(QStringLiteral("pasted.png"));
  EXPECT_EQ(save(target), QVariant(false));
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ClipboardX11Test, MissingFolderGivesFalse) {
  const QString source = dir.filePath(QStringLiteral("source.png"));
  ASSERT_TRUE(picture().save(source, "PNG"));
  offer(QStringLiteral("image/png"), source);
  // The clipboard holds a valid PNG, so the false can only come from the missing folder.
  EXPECT_EQ(save(dir.filePath(QStringLiteral("no/such/folder/pasted.png"))), QVariant(false));
  // Checks the topmost missing folder: the handler must not create the path by itself.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("no"))));
}

}  // namespace
}  // namespace parlivo::host
