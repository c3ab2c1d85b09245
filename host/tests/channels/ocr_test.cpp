// Text recognition through "recognize" on images the test draws: a Chinese and an English line
// come back as two lines; an image without text gives "".
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVariantMap>

#include "channels/host_channels.h"
#include "fake_platform.h"
#include "parlivo/method_channel.h"
#include "services/text_recognizer.h"
#include "test_support.h"

namespace parlivo::host {
namespace {

using parlivo::testing::await;

// Nine characters, none repeated, so the first test can count how many of them came back one by
// one.
const QString kChinese = QStringLiteral("今天的会议讨论预算");
const QString kEnglish = QStringLiteral("Quarterly budget review");

// Baselines lie 70 pixels apart from y = 80, and the height grows with the list: two lines give a
// 900 x 220 image with baselines at 80 and 150. Returns the path it was given, so a call can stand
// directly inside recognize().
QString drawLines(const QString& path, const QStringList& lines) {
  QImage image(900, 80 + 70 * static_cast<int>(lines.size()), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(36);
  p.setFont(font);
  p.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i) p.drawText(40, 80 + 70 * i, lines[i]);
  p.end();
  image.save(path, "PNG");
  return path;
}

// Blocks until the channel answers. The checks are EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value; after a failed call the test is marked failed but still
// goes on with whatever text there is.
QString recognize(const QString& path) {
  const MethodChannel ocr(QStringLiteral("orvelle/ocr"));
  const QVariant args = QVariantMap{{QStringLiteral("path"), path}};
  const MethodResult r = await(ocr.invoke(QStringLiteral("recognize"), args));
  EXPECT_TRUE(r.isSuccess());
  // An invalid QVariant also turns into "" through toString(), so without this check a reply with
  // no value would pass for an image without text.
  EXPECT_EQ(r.value.typeId(), QMetaType::QString);
  return r.value.toString();
}

class OcrTest : public ::testing::Test {
 protected:
  void TearDown() override { resetMethodChannels(); }
  parlivo::testing::FakePreferences preferences;
  // Holds on to preferences, so it must stay declared after it: built later, destroyed earlier.
  HostChannels channels{preferences};
  QTemporaryDir dir;
};

TEST_F(OcrTest, ChineseAndEnglishLinesComeBackAsTwoLines) {
  const QString text = recognize(drawLines(dir.filePath(QStringLiteral("two.png")), {kChinese, kEnglish}));
  const QStringList lines = text.split('\n');
  // Stops here on any other count, since lines[0] and lines[1] are read below. A trailing line
  // break would fail too: split() would then give a third, empty part.
  ASSERT_EQ(lines.size(), 2) << text.toStdString();
  int found = 0;
  // Counts the expected characters found anywhere in the line, whatever their order. Two of the
  // nine may be misread, so seven are enough.
  for (const QChar c : kChinese) found += lines[0].contains(c) ? 1 : 0;
  EXPECT_GE(found, kChinese.size() - 2) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains(' ')) << "gaps between Chinese characters: " << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("budget"), Qt::CaseInsensitive)) << lines[1].toStdString();
}

TEST_F(OcrTest, ImageWithoutTextGivesEmptyText) {
  QImage blank(400, 300, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  const QString path = dir.filePath(QStringLiteral("blank.png"));
  blank.save(path, "PNG");
  // Qt compares a null and an empty QString as equal, so either one passes.
  EXPECT_EQ(recognize(path), QString());
}

TEST_F(OcrTest, RecognitionsRunSideBySide) {
  // Several calls at once each get their own answer.
  const QString a = drawLines(dir.filePath(QStringLiteral("a.png")), {kEnglish});
  const QString b = drawLines(dir.filePath(QStringLiteral("b.png")), {QStringLiteral("Action items follow")});
  const MethodChannel ocr(QStringLiteral("orvelle/ocr"));
  QString first, second;
  int answers = 0;
  for (int i = 0; i < 3; ++i) {
    // The handlers write to locals by reference, and each picture has its own variable, so a
    // swapped answer would show up as the wrong text.
    ocr.invoke(QStringLiteral("recognize"), QVariantMap{{QStringLiteral("path"), a}}, [&](MethodResult r) {
      first = r.value.toString();
      ++answers;
    });
    ocr.invoke(QStringLiteral("recognize"), QVariantMap{{QStringLiteral("path"), b}}, [&](MethodResult r) {
      second = r.value.toString();
      ++answers;
    });
  }
  // Three rounds of two calls make six answers. Failed calls count as well; their missing text is
  // caught by the checks below.
  ASSERT_TRUE(parlivo::testing::waitUntil([&] { return answers == 6; }, std::chrono::seconds(60)));
  EXPECT_TRUE(first.contains(QStringLiteral("budget"), Qt::CaseInsensitive)) << first.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("Action"), Qt::CaseInsensitive)) << second.toStdString();
}

// A run of several spaces closes completely, and the full-width colon counts as a CJK character. A
// space with a Latin letter or digit on one side stays, as in "Q3 预算 review".
TEST(CjkGaps, SpacesCloseOnlyBetweenCjkCharacters) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("今 天 的 会 议"), QStringLiteral("今天的会议")},
      {QStringLiteral("会议  开始"), QStringLiteral("会议开始")},
      {QStringLiteral("Q3 预 算 review"), QStringLiteral("Q3 预算 review")},
      {QStringLiteral("budget review"), QStringLiteral("budget review")},
      {QStringLiteral("总结 ： 完成"), QStringLiteral("总结：完成")},
      {QString(), QString()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(closeCjkGaps(in), out) << in.toStdString();
}

}  // namespace
}  // namespace parlivo::host
