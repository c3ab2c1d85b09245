// The interface's font: the desktop's sans-serif face for Simplified Chinese, which the
// screens' texts and controls take; without a Chinese font the default stays.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "window/interface_font.h"

namespace parlivo::host {
namespace {

// A fontconfig configuration whose only fonts are `files` (copied into a folder of their own),
// with the desktop's rules (which face serves which language).
QString configWith(const QTemporaryDir& dir, const std::vector<std::filesystem::path>& files) {
  // Paths go through UTF-8 std::string because std::filesystem does the file work here. The
  // caller's QTemporaryDir owns the folder, so the returned path is good only while that object
  // lives.
  const std::filesystem::path root(dir.path().toStdString());
  // Made even when `files` is empty, so a configuration without fonts still names a real, empty
  // folder instead of a missing one.
  std::filesystem::create_directories(root / "fonts");
  // Each font keeps its file name. Two entries with the same file name would make copy_file throw,
  // since it does not overwrite by default.
  for (const auto& f : files) std::filesystem::copy_file(f, root / "fonts" / f.filename());
  const std::filesystem::path conf = root / "fonts.conf";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is handed to fontconfig. The cache sits beside the fonts, which keeps these throwaway
  // folders out of the user's own font cache.
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                      << "<dir>" << (root / "fonts").string() << "</dir>\n"
                      << "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                      << "<cachedir>" << (root / "cache").string() << "</cachedir>\n</fontconfig>\n";
  return QString::fromStdString(conf.string());
}

TEST(InterfaceFont, TheFamilyIsOnlyEverAFaceWithSimplifiedChinese) {
  const std::filesystem::path latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::filesystem::path chinese = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  // A missing font file fails the test here with a clear condition. Without this check copy_file
  // would throw later, in the middle of a case.
  ASSERT_TRUE(std::filesystem::exists(latin) && std::filesystem::exists(chinese));
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> fonts;
    QString family;  // empty: none
  } cases[] = {
      {"no fonts at all", {}, {}},
      {"only a Latin face", {latin}, {}},
      // The collection holds the Japanese, Korean and both Chinese faces: the Simplified one.
      {"a Latin face and the CJK collection", {latin, chinese}, QStringLiteral("Noto Sans CJK SC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so the Latin face of one case cannot be found by the next. It
    // is declared before the lookup and removed at the end of the round.
    QTemporaryDir dir;
    EXPECT_EQ(simplifiedChineseSansFamily(configWith(dir, c.fonts)), c.family);
  }
  // A configuration that cannot be read gives an empty family, the same answer as a configuration
  // without a fitting font.
  EXPECT_TRUE(simplifiedChineseSansFamily(QStringLiteral("/nonexistent/fonts.conf")).isEmpty());
}

TEST(InterfaceFont, TextsAndControlsTakeTheDesktopsChineseFaceAtTheSizeTheyHad) {
  const QString family = simplifiedChineseSansFamily();
  ASSERT_FALSE(family.isEmpty()) << "the machine has no font for Simplified Chinese";
  EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese));
  EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin));
  // Read before the font is changed: the call below replaces the application's font for the whole
  // process, and the size has to be compared with the one from before.
  const qreal size = QGuiApplication::font().pointSizeF();
  ASSERT_TRUE(useSimplifiedChineseFont());
  EXPECT_EQ(QGuiApplication::font().families().value(0), family);
  EXPECT_EQ(QGuiApplication::font().pointSizeF(), size);
  // families() above only repeats what was asked for. QFontInfo tells which face was really
  // matched, so a family name that silently falls back to another font fails here.
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), family);

  // Declared before the component and the root object, so it is destroyed after both of them.
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQuick
      import QtQuick.Controls.Basic
      Item {
          property alias label: label
          property alias text: text
          property alias button: button
          Label { id: label; text: "就绪"; font.pixelSize: 13 }
          Text { id: text; text: "Parlivo 就绪" }
          Button { id: button; text: "开始" }
      })",
                    QUrl(QStringLiteral("qrc:/interface_font_test.qml")));
  // create() gives null when the QML does not compile or an import is missing; the component's
  // errorString() then holds the reason. The unique_ptr owns the root item, and the three children
  // go with it.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  for (const char* name : {"label", "text", "button"}) {
    SCOPED_TRACE(name);
    // The aliases on the root make the inner items reachable by property name. The label sets a
    // pixel size of its own but no family, so its family must still come from the application's
    // font.
    const auto font = root->property(name).value<QObject*>()->property("font").value<QFont>();
    EXPECT_EQ(QFontInfo(font).family(), family);
  }

  // Chinese in monospaced text comes from the same face; its Latin stays monospaced.
  const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  // Both the generic name and the concrete family of the system's fixed font are tried, since a
  // rule set for one name need not cover the other.
  for (const QString& mono : {QStringLiteral("monospace"), fixed}) {
    SCOPED_TRACE(mono.toStdString());
    QFont font(mono);
    font.setPixelSize(11);
    QTextLayout layout(QStringLiteral("ok 缺少权限"), font);
    // Glyph runs exist only after the text has been laid out, so a line is created even though
    // nothing is drawn.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    // A glyph run uses a single font, so "ok 缺少权限" splits into runs where the face changes.
    // Collecting the faces shows where the Chinese characters really came from. Both sides are
    // compared in lower case.
    for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName().toLower();
    EXPECT_TRUE(faces.contains(family.toLower())) << faces.join(", ").toStdString();
    // (Qt's fixed-pitch flag is fontconfig's spacing, which some monospaced faces leave out.)
    const QFontMetricsF metrics(font);
    // In a proportional face 'W' is wider than 'i'. Equal advances therefore show that the Latin
    // letters were not taken over by the Chinese sans-serif face.
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
  }
}

TEST(InterfaceFont, TheLookUpOnItsOwnThreadSetsTheSameFacesOnce) {
  // The direct call gives the reference result on this machine, so the test need not name
  // particular families.
  const InterfaceFamilies expected = lookUpInterfaceFamilies();
  ASSERT_FALSE(expected.chinese.isEmpty());
  ASSERT_FALSE(expected.monospace.isEmpty());
  InterfaceFontLookup lookup;
  // apply() comes right after construction, with no wait in between, so it must itself deliver the
  // finished result. It returns true for the call that sets the fonts and false for a repeated
  // one.
  EXPECT_TRUE(lookup.apply());
  EXPECT_EQ(QGuiApplication::font().families().value(0), expected.chinese);
  // (Qt keeps substitutes in lower case.)
  EXPECT_EQ(QFont::substitutes(QStringLiteral("monospace")).join(u',').toStdString(),
            QStringList({expected.monospace, expected.chinese}).join(u',').toLower().toStdString());
  EXPECT_FALSE(lookup.apply());
}

}  // namespace
}  // namespace parlivo::host
