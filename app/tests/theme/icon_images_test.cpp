// The pictures through image://parlivo-svg: the same pixels as Qt's SVG image reader gives for
// the files, and no image plugin loaded to show one in QML.
#include "theme/icon_images.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>

namespace parlivo {
namespace {

const QString kAssets = QStringLiteral(":/qt/qml/Parlivo/assets/");

// QImage compares unequal when the formats differ, so both sides are brought to one format first.
// Premultiplying also turns a fully transparent pixel to zero, whatever colour it carried.
QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

TEST(IconImages, EveryPictureHasThePixelsOfTheSvgReaderAtEachSize) {
  QStringList files;
  for (const QString& folder : {QString(), QStringLiteral("icons/")}) {
    for (const QString& file : QDir(kAssets + folder).entryList({QStringLiteral("*.svg")})) files << folder + file;
  }
  // Without this a wrong resource path would give an empty list, and the loops below would pass
  // having compared nothing.
  ASSERT_GT(files.size(), 10);
  ASSERT_TRUE(files.contains(QStringLiteral("logo_mark.svg")));
  IconImageProvider provider;
  for (const QString& file : files) {
    // Takes off ".svg" but keeps the folder: "icons/x.svg" is requested as "icons/x".
    const QString name = file.chopped(4);
    // The invalid QSize() asks for the picture's own size; 40 by 20 covers a request with unequal
    // sides.
    for (const QSize requested : {QSize(), QSize(12, 12), QSize(16, 16), QSize(152, 152), QSize(40, 20)}) {
      QImageReader reader(kAssets + file);
      const QSize own = reader.size();
      if (requested.isValid()) reader.setScaledSize(requested);
      const QImage expected = reader.read();
      ASSERT_FALSE(expected.isNull()) << file.toStdString() << ": " << reader.errorString().toStdString();
      QSize size;
      const QImage got = provider.requestImage(name, &size, requested);
      // The size reported back is the picture's own, not the requested one.
      EXPECT_EQ(size, own) << file.toStdString();
      EXPECT_EQ(premultiplied(got), premultiplied(expected))
          << file.toStdString() << " at " << requested.width() << "x" << requested.height();
    }
  }
  QSize size;
  EXPECT_TRUE(provider.requestImage(QStringLiteral("icons/no-such-icon"), &size, QSize(16, 16)).isNull());
}

TEST(IconImagesDeathTest, AnIconInQmlLoadsNoImagePlugin) {
  // This style starts the test program afresh for the child. A forked child would inherit the
  // image plugins that QImageReader may have loaded in the test above.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 when the icon is ready at width 14 and no mapped file of the process
  // lies in an imageformats folder. The read flag matters: an unopened maps file reads as empty
  // and would look like no plugin at all.
  EXPECT_EXIT(
      {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
          import QtQuick
          import QtQuick.Controls.impl
          import Parlivo
          IconImage {
            source: IconImages.url("sparkle")
            color: "white"
            sourceSize.width: 14
            sourceSize.height: 14
          })",
                          QUrl());
        std::unique_ptr<QObject> icon(component.create());
        QFile maps(QStringLiteral("/proc/self/maps"));
        const bool read = maps.open(QIODevice::ReadOnly);
        const bool ok = icon && icon->property("status").toInt() == 1 /* Image.Ready */ &&
                        icon->property("implicitWidth").toInt() == 14 && read &&
                        !maps.readAll().contains("/imageformats/");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace parlivo
