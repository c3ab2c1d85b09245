/*
 * Checks the colours and text styles of Tokens, in C++ and through QML, against literal values for
 * the light and the dark theme. ThemeFlag, shared by the whole process, selects the theme: C++
 * code has to call Tokens again after a switch, because a colour already returned is a plain
 * value, while QML bindings follow by themselves. The fixture puts the flag back to dark after
 * each test.
 */
#include "theme/tokens.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include "theme/appearance_mode.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

class TokensTest : public ::testing::Test {
 protected:
  // QmlSingletonChangesWithTheFlag expects dark colours before it has set the flag, so a light
  // theme left behind by another test would break it.
  void TearDown() override { ThemeFlag::setLight(false); }
};

TEST_F(TokensTest, PaletteFollowsTheFlagAtEachCall) {
  ThemeFlag::setLight(true);
  EXPECT_EQ(Tokens::speakerPalette().at(0).rgba(), 0xFF3B6FE0u);
  EXPECT_EQ(Tokens::speakerColor(0).rgba(), 0xFF3B6FE0u);
  ThemeFlag::setLight(false);
  EXPECT_EQ(Tokens::speakerPalette().at(0).rgba(), 0xFF93B4FFu);
  EXPECT_EQ(Tokens::speakerPalette().size(), 8);
  // Index 7 is the last of the eight palette entries.
  EXPECT_EQ(Tokens::speakerColor(7).rgba(), 0xFF7DD3FCu);
}

TEST_F(TokensTest, RemoteColorsAreThePaletteInOrderThenTheNeutralGrey) {
  // The names are the same in both themes, and position alone ties a name to its colour. Index 8
  // is the grey, which the palette does not have.
  const QStringList names{"蓝", "青", "紫", "品红", "琥珀", "草绿", "珊瑚", "天蓝", "中性灰"};
  for (bool light : {true, false}) {
    ThemeFlag::setLight(light);
    const QList<NamedColor> remote = Tokens::remoteColors();
    // Stops the test here, as the loops below index up to 8.
    ASSERT_EQ(remote.size(), 9);
    const QList<QColor> palette = Tokens::speakerPalette();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(remote[i].name, names[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(remote[i].color, palette[i]) << "light " << light << " entry " << i;
    EXPECT_EQ(remote[8].color.rgba(), light ? 0xFF6B7280u : 0xFF9CA3AFu);
  }
}

TEST_F(TokensTest, RolesAndSpeakerNameStyle) {
  struct Case {
    Tokens::Role role;
    QRgb light, dark;
  };
  // Values are alpha, red, green, blue, and some roles are translucent: Hairline in light has
  // alpha 0x1A, 26 of 255 or about 10 %, and Card is opaque white in light but white at 0x0F,
  // about 6 %, in dark.
  const Case cases[] = {
      {Tokens::Role::Accent, 0xFF0E9F7E, 0xFF22C79E},         {Tokens::Role::SelfGreen, 0xFF0E9F6E, 0xFF34D399},
      {Tokens::Role::Warning, 0xFFB45309, 0xFFF0B15A},        {Tokens::Role::Danger, 0xFFDC2626, 0xFFF26B5E},
      {Tokens::Role::Text, 0xFF0F1218, 0xFFF5F7FA},           {Tokens::Role::Muted, 0xFF5D6673, 0xFF9AA3AF},
      {Tokens::Role::Faint, 0xFF8A93A2, 0xFF6F7784},          {Tokens::Role::Translation, 0xFF2563EB, 0xFF8AB4FF},
      {Tokens::Role::Hairline, 0x1A0F172A, 0x17FFFFFF},       {Tokens::Role::Border, 0x2E0F172A, 0x2BFFFFFF},
      {Tokens::Role::Surface, 0xFFF7F8FB, 0xFF14171F},        {Tokens::Role::Card, 0xFFFFFFFF, 0x0FFFFFFF},
      {Tokens::Role::CodeBackground, 0xFFF6F7FA, 0x14FFFFFF},
  };
  for (const Case& c : cases) {
    ThemeFlag::setLight(true);
    EXPECT_EQ(Tokens::color(c.role).rgba(), c.light) << int(c.role);
    ThemeFlag::setLight(false);
    EXPECT_EQ(Tokens::color(c.role).rgba(), c.dark) << int(c.role);
  }
  // The loop above ends with the flag on dark, so the colour expected here is the dark value of
  // Role::Text.
  const TextStyle who = Tokens::whoText();
  EXPECT_DOUBLE_EQ(who.font.pointSizeF(), 12.5);
  EXPECT_EQ(who.font.weight(), 600);
  EXPECT_DOUBLE_EQ(who.lineHeight, 1.2);
  EXPECT_EQ(who.color.rgba(), 0xFFF5F7FAu);
}

TEST_F(TokensTest, QmlSingletonChangesWithTheFlag) {
  QQmlEngine engine;
  // Lets the engine find the Parlivo module among the compiled-in resources.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import Parlivo
    QtObject {
      property color first: Tokens.speakerPalette[0]
      property color text: Tokens.text
      property string lastName: Tokens.remoteColors[8].name
      property real whoSize: Tokens.whoText.font.pointSize
      property bool light: ThemeFlag.light
      property int lightMode: UiMode.Light
    })",
                    QUrl());
  // The caller owns what create() returns. Declared after the engine, the object is destroyed
  // before it.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  EXPECT_EQ(object->property("first").value<QColor>().rgba(), 0xFF93B4FFu);
  EXPECT_EQ(object->property("lastName").toString(), QStringLiteral("中性灰"));
  EXPECT_DOUBLE_EQ(object->property("whoSize").toReal(), 12.5);
  EXPECT_EQ(object->property("lightMode").toInt(), int(UiMode::Light)) << "the appearance setting is known to QML";
  // The object is not created again: the new values below have to arrive through change signals
  // that make the existing bindings evaluate anew.
  ThemeFlag::setLight(true);
  EXPECT_TRUE(object->property("light").toBool());
  EXPECT_EQ(object->property("first").value<QColor>().rgba(), 0xFF3B6FE0u);
  EXPECT_EQ(object->property("text").value<QColor>().rgba(), 0xFF0F1218u);
}

}  // namespace
}  // namespace parlivo
