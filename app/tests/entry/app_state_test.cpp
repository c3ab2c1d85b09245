/*
 * Checks how the stored mode and the system's appearance together decide the theme.
 * ParlivoAppState starts dark, reads the preference in attach(), and from then on follows the
 * system only while its mode is System. Its result is seen in two places, the state itself and the
 * process-wide ThemeFlag, which have to agree. Preferences and appearance are fakes, so a test can
 * set a value silently or announce a change.
 */
#include <gtest/gtest.h>

#include <QJsonValue>

#include "entry/parlivo_app_state.h"
#include "fake_platform.h"
#include "theme/system_appearance.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

using testing::FakePreferences;

class FakeAppearance : public SystemAppearance {
 public:
  // Assigning light directly changes the answer without a signal, as a system that was already so
  // before the state existed.
  bool isLight() const override { return light; }
  void set(bool l) {
    // Stored before the signal goes out, because listeners ask isLight() again. The signal is sent
    // even when the value stays the same.
    light = l;
    emit changed();
  }
  bool light = false;
};

class AppStateTest : public ::testing::Test {
 protected:
  // The flag outlives the test, so it is put back to dark for the next one.
  void TearDown() override { ThemeFlag::setLight(false); }
  FakePreferences prefs;
  FakeAppearance appearance;
};

TEST_F(AppStateTest, StoredModeMapsToTheTheme) {
  struct Case {
    const char* name;
    QJsonValue stored;  // Undefined: absent
    bool systemLight;
    UiMode mode;
    bool light;
  };
  // Only the exact texts "light" and "system" leave dark. The rows that end up dark by default
  // have a light system, so a wrong fall-back to the system would show.
  const Case cases[] = {
      {"absent", QJsonValue(QJsonValue::Undefined), true, UiMode::Dark, false},
      {"dark", QStringLiteral("dark"), true, UiMode::Dark, false},
      {"unknown text", QStringLiteral("sepia"), true, UiMode::Dark, false},
      {"other case", QStringLiteral("Light"), true, UiMode::Dark, false},
      {"not a text", QJsonValue(true), true, UiMode::Dark, false},
      {"light on a dark system", QStringLiteral("light"), false, UiMode::Light, true},
      {"system, light", QStringLiteral("system"), true, UiMode::System, true},
      {"system, dark", QStringLiteral("system"), false, UiMode::System, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePreferences p;
    // An undefined value is not inserted at all, so the key is really missing.
    if (!c.stored.isUndefined()) p.values.insert(kUiModeKey, c.stored);
    FakeAppearance a;
    a.light = c.systemLight;
    // Starts from the opposite theme, so the flag checked below is right only if the state has
    // written it.
    ThemeFlag::setLight(!c.light);
    ParlivoAppState state(p, a);
    EXPECT_EQ(state.mode(), UiMode::Dark) << "dark until the preference is read";
    state.attach();
    EXPECT_EQ(state.mode(), c.mode);
    EXPECT_EQ(state.light(), c.light);
    EXPECT_EQ(ThemeFlag::isLight(), c.light);
    EXPECT_EQ(state.canvasColor().rgba(), c.light ? 0xFFFFFFFFu : 0xFF181C25u);
  }
}

TEST_F(AppStateTest, SystemModeFollowsAppearanceChanges) {
  prefs.values.insert(kUiModeKey, QStringLiteral("system"));
  ParlivoAppState state(prefs, appearance);
  state.attach();
  EXPECT_FALSE(ThemeFlag::isLight());

  // The flag is already set when the screen hears of the rebuild.
  QList<bool> flagAtRebuild;
  QObject::connect(&state, &ParlivoAppState::rebuilt, [&] { flagAtRebuild << ThemeFlag::isLight(); });
  appearance.set(true);
  EXPECT_TRUE(ThemeFlag::isLight());
  appearance.set(false);
  EXPECT_FALSE(ThemeFlag::isLight());
  EXPECT_EQ(flagAtRebuild, (QList<bool>{true, false}));

  // A fixed mode ignores the system.
  state._setMode(UiMode::Light);
  // The signal comes with a dark system; a state that still followed it would turn the flag dark.
  appearance.set(false);
  EXPECT_TRUE(ThemeFlag::isLight());
}

TEST_F(AppStateTest, ChangesBeforeAttachAreNotFollowed) {
  ParlivoAppState state(prefs, appearance);
  const int builds = state.buildCount();
  appearance.set(true);
  EXPECT_EQ(state.buildCount(), builds);
  state.attach();
  state.attach();
  // The two attach() calls make one build between them, and that one picks up the change missed
  // before.
  EXPECT_EQ(state.buildCount(), builds + 1);
  EXPECT_TRUE(state.systemLight());
}

TEST_F(AppStateTest, SetModeAppliesAtOnceAndStoresTheMode) {
  ParlivoAppState state(prefs, appearance);
  state.attach();
  // Starting from dark, each mode in this order differs from the one before, so no step passes
  // without a change.
  for (UiMode mode : {UiMode::Light, UiMode::System, UiMode::Dark}) {
    state._setMode(mode);
    EXPECT_EQ(state.mode(), mode);
    EXPECT_EQ(prefs.values.value(kUiModeKey).toString(), uiModeText(mode));
  }
  EXPECT_EQ(uiModeText(UiMode::System), QStringLiteral("system"));
}

TEST_F(AppStateTest, SetModeAppliesWhenTheWriteFails) {
  prefs.failWrites = true;
  ParlivoAppState state(prefs, appearance);
  state.attach();
  state._setMode(UiMode::Light);
  EXPECT_EQ(state.mode(), UiMode::Light);
  EXPECT_TRUE(ThemeFlag::isLight());
  // One attempt was made and failed: the mode is kept for this run and the write is not repeated.
  EXPECT_EQ(prefs.writes, 1);
}

}  // namespace
}  // namespace parlivo
