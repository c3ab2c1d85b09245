/*
 * Checks the registry that turns a channel, a diarizer label and an optional name into a shared
 * speaker record. The user's channel and missing labels lead to fixed records; any other label is
 * matched through a bound name or label, or takes the next free id. Names then drive avatar and
 * colour unless a custom colour was set. Renames, colour changes and a new session announce
 * themselves through one changed signal, while a theme switch shows only at the next resolve.
 */
#include "speakers/speaker_config.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "theme/theme_flag.h"
#include "theme/tokens.h"

namespace parlivo {
namespace {

using Opt = std::optional<QString>;

QColor pal(int i, bool light) {
  return QColor::fromRgba(light ? Tokens::speakerPair(i).light : Tokens::speakerPair(i).dark);
}

// The theme flag is static, so it is set to dark on both sides of each test: the expected colours
// depend on it, and one test switches it.
class SpeakerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ThemeFlag::setLight(false); }
  void TearDown() override { ThemeFlag::setLight(false); }
  SpeakerRef other(const QString& label, Opt name = std::nullopt) {
    return config.resolve(SpeakerTag::Others, label, name);
  }
  SpeakerConfig config;
};

TEST_F(SpeakerConfigTest, DefaultsInOrder) {
  struct Row {
    const char* id;
    const char* side;
    const char* name;
    const char* avatar;
    QRgb dark;
    bool isSelf;
  };
  const Row rows[] = {
      {"me", "我", "麦克风", "我", 0xFF34D399, true},     {"s1", "对方", "说话人 A", "A", 0xFF93B4FF, false},
      {"s2", "对方", "说话人 B", "B", 0xFF6FE3D6, false}, {"s3", "对方", "说话人 C", "C", 0xFFC4B5FD, false},
      {"s4", "对方", "说话人 D", "D", 0xFFF9A8D4, false}, {"x", "对方", "未知说话人", "?", 0xFF9CA3AF, false},
  };
  // These six exist before anything is resolved. The size is asserted because the loop below
  // indexes the list.
  ASSERT_EQ(config.ids().size(), 6);
  for (int i = 0; i < 6; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(config.ids()[i], QString::fromUtf8(r.id));
    SpeakerRef s = config.speaker(QString::fromUtf8(r.id));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->side, QString::fromUtf8(r.side));
    EXPECT_EQ(s->name, QString::fromUtf8(r.name));
    EXPECT_EQ(s->avatar, QString::fromUtf8(r.avatar));
    EXPECT_EQ(s->color, QColor::fromRgba(r.dark));
    EXPECT_EQ(s->isSelf, r.isSelf);
    EXPECT_FALSE(s->colorCustom);
  }
  // The user's record is labelled by its side, the others by their name.
  EXPECT_EQ(config.speaker("me")->label(), QStringLiteral("我"));
  EXPECT_EQ(config.speaker("s1")->label(), QStringLiteral("说话人 A"));
}

TEST_F(SpeakerConfigTest, DerivedDefaultsOfIds) {
  EXPECT_EQ(SpeakerConfig::_letter(1), "A");
  EXPECT_EQ(SpeakerConfig::_letter(26), "Z");
  // Letters cover 1 to 26 only; outside that range the number itself is used.
  EXPECT_EQ(SpeakerConfig::_letter(27), "27");
  EXPECT_EQ(SpeakerConfig::_letter(0), "0");
  EXPECT_EQ(SpeakerConfig::_defaultName("s5"), "说话人 E");
  EXPECT_EQ(SpeakerConfig::_defaultName("x"), "未知说话人");
  EXPECT_EQ(SpeakerConfig::_defaultName("me"), "说话人");
  EXPECT_EQ(SpeakerConfig::_defaultName("s0"), "说话人");
  EXPECT_EQ(SpeakerConfig::_defaultAvatar("s27"), "27");
  EXPECT_EQ(SpeakerConfig::_defaultAvatar("x"), "?");
  // Default colours repeat every four ids: s5 gets the pair of s1, since (5 - 1) % 4 = 0, and s6
  // that of s2.
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("s5").dark, Tokens::speakerPair(0).dark);
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("s6").dark, Tokens::speakerPair(1).dark);
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("sx").dark, Tokens::speakerPair(0).dark);  // not a number: 1
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("x").dark, 0xFF9CA3AFu);
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("me").dark, 0xFF34D399u);
  EXPECT_EQ(SpeakerConfig::_defaultColorPair("s0").dark, 0xFF34D399u);
}

TEST_F(SpeakerConfigTest, NameHashFollowsTheFnvVariant) {
  // 440920331 % 8 = 3, which is the palette index. Surrounding spaces are trimmed before hashing.
  EXPECT_EQ(SpeakerConfig::_nameHashIndex("abc"), 3);  // h = 440920331
  EXPECT_EQ(SpeakerConfig::_nameHashIndex("  abc "), 3);
  EXPECT_EQ(SpeakerConfig::_colorForName("abc"), pal(3, false));
  // A surrogate pair is one code point (U+1F600), a lone surrogate counts as itself.
  auto fnv = [](std::initializer_list<quint32> cps) {
    // The product wraps at 32 bits, and the mask clears the top bit after every code point, not
    // just at the end. Both affect the result, so the steps must match the registry's exactly.
    quint32 h = 0x811C9DC5u;
    for (quint32 c : cps) h = ((h ^ c) * 16777619u) & 0x7FFFFFFFu;
    return int(h % 8);
  };
  EXPECT_EQ(SpeakerConfig::_nameHashIndex(QString::fromUcs4(U"a\U0001F600")), fnv({'a', 0x1F600}));
  const QChar lone[] = {QChar('b'), QChar(0xD83D)};
  EXPECT_EQ(SpeakerConfig::_nameHashIndex(QString(lone, 2)), fnv({'b', 0xD83D}));
}

TEST_F(SpeakerConfigTest, SelfChannelAndMissingLabels) {
  SpeakerRef me = config.resolve(SpeakerTag::SelfSpeaker, QStringLiteral("spk-1"), QStringLiteral("Alice"));
  EXPECT_EQ(me->id, "me");
  EXPECT_EQ(me->name, "麦克风");
  EXPECT_EQ(me->avatar, "我");
  // A missing label and an empty one are treated alike, and the name that comes with them is
  // ignored.
  for (Opt label : {Opt(), Opt(QString())}) {
    SpeakerRef x = config.resolve(SpeakerTag::Others, label, QStringLiteral("Bob"));
    EXPECT_EQ(x->id, "x");
    EXPECT_EQ(x->name, "未知说话人");
    EXPECT_EQ(x->avatar, "?");
  }
  // Neither the user's channel nor an unlabelled line may leave a binding behind, or a later label
  // could resolve to the wrong record.
  EXPECT_EQ(config.labelCount(), 0);
  EXPECT_EQ(config.nameCount(), 0);
}

TEST_F(SpeakerConfigTest, NewLabelsTakeIdsInOrder) {
  QStringList got;
  // Labels spk-0 to spk-26 map to s1 to s27, so each id is one higher than its label. The first
  // four fill records that already exist, the rest create new ones.
  for (int i = 0; i < 27; ++i) got << other(QStringLiteral("spk-%1").arg(i))->id;
  EXPECT_EQ(got.mid(0, 5), (QStringList{"s1", "s2", "s3", "s4", "s5"}));
  SpeakerRef fifth = config.speaker("s5");
  EXPECT_EQ(fifth->name, "说话人 E");
  EXPECT_EQ(fifth->avatar, "E");
  EXPECT_EQ(fifth->color, config.speaker("s1")->color);
  SpeakerRef last = config.speaker("s27");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->name.endsWith("27"));
  EXPECT_EQ(last->avatar, "27");
  // The same label again: the same speaker.
  EXPECT_EQ(other("spk-3").get(), config.speaker("s4").get());
}

TEST_F(SpeakerConfigTest, ANameArrivingForADefaultNamedSpeakerNamesIt) {
  SpeakerRef s = other("spk-1");
  EXPECT_EQ(s->id, "s1");
  SpeakerRef named = other("spk-1", QStringLiteral("  alice  "));
  // The record is updated in place, so references taken before the name arrived show it too.
  EXPECT_EQ(named.get(), s.get());
  EXPECT_EQ(s->name, "alice");
  EXPECT_EQ(s->avatar, "A");
  EXPECT_EQ(s->color, SpeakerConfig::_colorForName("alice"));
  EXPECT_EQ(config.idForName("alice"), Opt("s1"));
  // A later, different name does not overwrite it and is not bound.
  other("spk-1", QStringLiteral("Carol"));
  EXPECT_EQ(s->name, "alice");
  EXPECT_EQ(config.idForName("Carol"), std::nullopt);
}

TEST_F(SpeakerConfigTest, CustomColourSurvivesANameFromTheDiarizer) {
  other("spk-1");
  config.setColor("s1", QColor(0xFF112233));
  other("spk-1", QStringLiteral("Dora"));
  EXPECT_EQ(config.speaker("s1")->name, "Dora");
  EXPECT_EQ(config.speaker("s1")->color, QColor(0xFF112233));
}

// The name is looked up before a new label is given an id, so a known name leads to its speaker.
// The label stays unbound, which is why the same label without a name afterwards takes s2.
TEST_F(SpeakerConfigTest, ABoundNameWinsOverANewLabelWithoutBindingIt) {
  other("spk-1", QStringLiteral("Eve"));
  SpeakerRef byName = other("roster:Eve", QStringLiteral("Eve"));
  EXPECT_EQ(byName->id, "s1");
  EXPECT_EQ(config.idForLabel("roster:Eve"), std::nullopt);
  // Without the name, that label gets a fresh id.
  EXPECT_EQ(other("roster:Eve")->id, "s2");
}

TEST_F(SpeakerConfigTest, RenameAndBackToTheDefaultName) {
  other("spk-1");
  other("spk-2");
  QSignalSpy spy(&config, &SpeakerConfig::changed);
  config.rename("s2", QStringLiteral("  Frank "));
  EXPECT_EQ(spy.count(), 1);
  SpeakerRef s = config.speaker("s2");
  EXPECT_EQ(s->name, "Frank");
  EXPECT_EQ(s->avatar, "F");
  EXPECT_EQ(config.idForName("Frank"), Opt("s2"));
  EXPECT_FALSE(config.isDefaultName("s2"));

  config.rename("s2", QStringLiteral("说话人 B"));
  EXPECT_EQ(s->avatar, "B");
  // Going back to the default name restores the letter avatar and frees the old name, but the
  // colour still comes from the name's hash, not from the default pair of s2.
  EXPECT_EQ(s->color, SpeakerConfig::_colorForName("说话人 B"));
  EXPECT_EQ(config.idForName("Frank"), std::nullopt);
  EXPECT_TRUE(config.isDefaultName("s2"));

  // Nothing changes for an empty or equal name.
  config.rename("s2", QStringLiteral("  "));
  config.rename("s2", QStringLiteral("说话人 B"));
  // Two real renames, two signals: the blank name and the equal one are dropped silently.
  EXPECT_EQ(spy.count(), 2);
}

// Two speakers may be given the same name, but the lookup by name stays with the one that had it
// first.
TEST_F(SpeakerConfigTest, RenameKeepsAnotherSpeakersNameBinding) {
  other("spk-1", QStringLiteral("Gina"));
  other("spk-2");
  config.rename("s2", QStringLiteral("Gina"));
  EXPECT_EQ(config.idForName("Gina"), Opt("s1"));
}

// Changes to the user's record or to an unknown id are ignored without a signal. Both also count
// as having a default name.
TEST_F(SpeakerConfigTest, TheSelfSpeakerAndUnknownIdsAreFixed) {
  QSignalSpy spy(&config, &SpeakerConfig::changed);
  const QColor before = config.speaker("me")->color;
  config.rename("me", QStringLiteral("Me"));
  config.setColor("me", QColor(Qt::red));
  config.rename("nobody", QStringLiteral("X"));
  config.setColor("nobody", QColor(Qt::red));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(config.speaker("me")->name, "麦克风");
  EXPECT_EQ(config.speaker("me")->color, before);
  EXPECT_TRUE(config.isDefaultName("me"));
  EXPECT_TRUE(config.isDefaultName("nobody"));
}

TEST_F(SpeakerConfigTest, ThemeSwitchRecoloursOnTheNextResolve) {
  other("spk-1");                         // s1, default name
  other("spk-2", QStringLiteral("Hal"));  // s2, named
  other("spk-3");
  config.setColor("s3", QColor(0xFF445566));
  const QColor selfBefore = config.speaker("me")->color;

  ThemeFlag::setLight(true);
  EXPECT_EQ(config.speaker("s1")->color, pal(0, false));  // silent until a resolve
  // Resolving one label recolours the other records too: default colours by id, named ones by
  // hash. Custom colours and the user's own stay as they were.
  other("spk-1");
  EXPECT_EQ(config.speaker("s1")->color, pal(0, true));
  EXPECT_EQ(config.speaker("s2")->color, pal(SpeakerConfig::_nameHashIndex("Hal"), true));
  EXPECT_EQ(config.speaker("s3")->color, QColor(0xFF445566));
  EXPECT_EQ(config.speaker("x")->color, QColor::fromRgba(0xFF6B7280));
  EXPECT_EQ(config.speaker("me")->color, selfBefore);
}

TEST_F(SpeakerConfigTest, BeginSessionGoesBackToTheDefaults) {
  // Seven labels take s1 to s7, so three records beyond the default four exist before the reset.
  for (int i = 0; i < 7; ++i) other(QStringLiteral("spk-%1").arg(i), i == 0 ? Opt("Ivy") : Opt());
  config.rename("s2", QStringLiteral("Jon"));
  QSignalSpy spy(&config, &SpeakerConfig::changed);
  config.beginSession();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(config.ids(), (QStringList{"me", "s1", "s2", "s3", "s4", "x"}));
  EXPECT_EQ(config.labelCount(), 0);
  EXPECT_EQ(config.nameCount(), 0);
  EXPECT_EQ(config.speaker("s1")->name, "说话人 A");
  EXPECT_EQ(config.speaker("s2")->name, "说话人 B");
  // Records added during the session are gone, and the next new label starts again at s1.
  EXPECT_EQ(config.speaker("s7"), nullptr);
  EXPECT_EQ(other("spk-9")->id, "s1");
}

// The form used from QML takes the side as a string and returns a map. An empty label gives the
// unknown speaker, and an unknown id gives an empty map instead of an error.
TEST_F(SpeakerConfigTest, QmlFacingResolve) {
  const QVariantMap m = config.resolveFor("others", "spk-1", "Kim");
  EXPECT_EQ(m.value("id").toString(), "s1");
  EXPECT_EQ(m.value("name").toString(), "Kim");
  EXPECT_EQ(m.value("avatar").toString(), "K");
  EXPECT_EQ(config.resolveFor("selfSpeaker", "spk-1").value("label").toString(), "我");
  EXPECT_EQ(config.resolveFor("others", "").value("id").toString(), "x");
  EXPECT_TRUE(config.info("nobody").isEmpty());
}

}  // namespace
}  // namespace parlivo
