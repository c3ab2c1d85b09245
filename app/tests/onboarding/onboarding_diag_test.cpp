// The onboarding overlay's rights (the defaults when the host cannot answer, the grant actions
// and their refresh, finishing without any right) and the diagnostics section's levels, each
// shown offscreen.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "audio/audio_service.h"
#include "core_client/core_client.h"
#include "diagnostics/diag_panel_state.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "onboarding/onboarding_state.h"
#include "parlivo/method_channel.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"

namespace parlivo::testing {
namespace {

// A host end of a channel with scripted answers (unscripted methods are not implemented).
class FakeHost {
 public:
  // The handler captures this and reads the members below. channel_ is declared after them, so it
  // is destroyed first and the handler can't outlive the answers it looks up.
  explicit FakeHost(const QString& channel) : channel_(channel, ChannelEnd::Host) {
    channel_.setHandler([this](const QString& method, const QVariant&, MethodReply reply) {
      // Logged before the lookup, so calls to unscripted methods show up in the list too.
      calls << method;
      if (answers.contains(method)) {
        QVariant v = answers.value(method);
        // A queue counts only for a method that also has a standing answer. With A standing and B
        // queued, the first call gets B and the following ones A.
        if (queued.contains(method) && !queued[method].isEmpty()) v = queued[method].takeFirst();
        reply(MethodResult::success(v));
      } else {
        reply(MethodResult::notImplemented());
      }
    });
  }
  // A null QVariant is still a scripted answer: the call succeeds with no value, which differs
  // from a method that is not implemented.
  QVariantMap answers;
  QHash<QString, QVariantList> queued;  // answers before the standing one
  QStringList calls;

 private:
  MethodChannel channel_;
};

// Loads one QML file per test into a real window and finds its parts by object name. Method
// channels and the theme flag outlive a test, so they are reset here and nothing carries over to
// the next one.
class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture() {
    resetMethodChannels();
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window_.resize(400, 720);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  ~ScreenFixture() override {
    // Deleted by hand, and first: setParentItem gives the item a visual parent but no owner, and
    // it has to go while the engine and window, destroyed after this body, still exist.
    delete item_;
    resetMethodChannels();
    ThemeFlag::setLight(false);
  }
  // The item fills the window, or only its width when `fill` is false.
  QQuickItem* load(const char* file, const QVariantMap& props = {}, bool fill = true) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/") + file));
    // Null when the file fails to load or its root is not an Item. The function returns a pointer,
    // so ASSERT can't be used here; the failure is recorded and the caller gets null.
    item_ = qobject_cast<QQuickItem*>(component.createWithInitialProperties(props));
    EXPECT_TRUE(item_) << component.errorString().toStdString();
    if (!item_) return nullptr;
    // Without a visual parent in the window the item would be neither drawn nor found by item().
    item_->setParentItem(window_.contentItem());
    if (fill)
      item_->setSize(QSizeF(400, 720));
    else
      item_->setWidth(380);
    return item_;
  }
  // Depth-first search over visual children; the first match wins. isVisible() is also false under
  // a hidden ancestor, so null means absent or hidden, which is how the tests check that a button
  // is gone.
  QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const {
    QQuickItem* from = under ? under : window_.contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = item(name, child)) return found;
    return nullptr;
  }
  void screenshot(const QString& file) {
    window_.setColor(ThemeFlag::isLight() ? QColor(0xF5F8F9FC) : QColor(0xCC1A1E28));
    // Runs the event loop so that a theme or state change is drawn before the grab. The picture is
    // saved for people to look at; nothing compares it.
    QTest::qWait(50);
    window_.grabWindow().save(screenshotDir() + "/" + file);
  }

  QQmlEngine engine_;
  QQuickWindow window_;
  // Holds the item of the latest load(), the one the destructor deletes, so a test should load
  // once.
  QQuickItem* item_ = nullptr;
};

class OnboardingTest : public ScreenFixture {};

TEST_F(OnboardingTest, AHostThatCannotAnswerShowsMicrophoneAndScreenGranted) {
  QQuickItem* overlay = load("OnboardingOverlay.qml");
  ASSERT_TRUE(overlay);
  auto* rights = overlay->property("rights").value<OnboardingState*>();
  ASSERT_TRUE(rights);
  // No FakeHost exists in this test, so nothing answers the overlay's check. The result still
  // arrives asynchronously, and reading it before this wait would find no value yet.
  ASSERT_TRUE(waitUntil([&] { return rights->micGranted().has_value(); }));
  FakeClock::settle();
  EXPECT_EQ(rights->micGranted(), true);
  EXPECT_EQ(rights->screenGranted(), true);
  EXPECT_EQ(rights->notifGranted(), std::nullopt);
  EXPECT_FALSE(item("grant_mic"));
  EXPECT_FALSE(item("grant_screen"));
  EXPECT_TRUE(item("grant_notif")) << "unknown: the row offers 去授权";
  screenshot("onboarding-dark.png");
  ThemeFlag::setLight(true);
  screenshot("onboarding-light.png");
}

TEST_F(OnboardingTest, NotificationsNotGrantedOpenTheSystemSettingsThenRefresh) {
  FakeHost tray(QStringLiteral("orvelle/tray"));
  tray.answers = {{"notifStatus", QVariant()}, {"requestNotif", false}, {"openNotifSettings", QVariant()}};
  OnboardingState rights;
  await(rights._refresh());
  // A null status reads as unknown, not as refused.
  EXPECT_EQ(rights.notifGranted(), std::nullopt);
  // The refresh above has already asked for the status; cleared, the list holds just what the
  // grant does.
  tray.calls.clear();
  await(rights._grantNotif());
  // The whole list is compared, so order and number count: request, then the settings because the
  // request was refused, then the status once more. With the request granted, as below, the
  // settings step drops out.
  EXPECT_EQ(tray.calls, (QStringList{"requestNotif", "openNotifSettings", "notifStatus"}));

  tray.answers["requestNotif"] = true;
  tray.answers["notifStatus"] = true;
  tray.calls.clear();
  await(rights._grantNotif());
  EXPECT_EQ(tray.calls, (QStringList{"requestNotif", "notifStatus"}));
  EXPECT_TRUE(rights.notifOk());
}

TEST_F(OnboardingTest, GrantsRefreshOnlyThroughTheOverlaysOwnButtons) {
  FakeHost perms(QStringLiteral("orvelle/permissions"));
  perms.answers = {
      {"check", QVariantMap{{"mic", false}, {"screen", false}}}, {"requestMic", true}, {"requestScreen", false}};
  QQuickItem* overlay = load("OnboardingOverlay.qml");
  auto* rights = overlay->property("rights").value<OnboardingState*>();
  ASSERT_TRUE(waitUntil([&] { return rights->micGranted().has_value(); }));
  EXPECT_FALSE(rights->micOk());
  EXPECT_TRUE(item("grant_mic"));
  // Changes the host's answer without telling the overlay, which must go on showing the old state
  // until something makes it ask again.
  perms.answers["check"] = QVariantMap{{"mic", true}, {"screen", false}};  // granted in the system meanwhile
  FakeClock::settle();
  EXPECT_FALSE(rights->micOk()) << "no polling";
  // Emits the button's signal directly, without a mouse event. The screen request is refused, yet
  // the refresh after it asks for all rights again, and that is how the microphone's new state
  // arrives.
  QMetaObject::invokeMethod(item("grant_screen"), "clicked");
  ASSERT_TRUE(waitUntil([&] { return rights->micOk(); }));
  EXPECT_FALSE(rights->screenOk()) << "a refused request leaves the row as it was";
  EXPECT_TRUE(perms.calls.contains("requestScreen"));
  EXPECT_FALSE(item("grant_mic"));
}

// The rows stack without overlap whichever rights the check reports, also when a row changes
// from granted to not granted after it was first drawn.
TEST_F(OnboardingTest, PermissionRowsStackWithoutOverlapWhenARightChanges) {
  FakeHost perms(QStringLiteral("orvelle/permissions"));
  perms.answers = {{"check", QVariantMap{{"mic", false}, {"screen", true}}}, {"requestMic", false}};
  QQuickItem* overlay = load("OnboardingOverlay.qml");
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(waitUntil([&] { return item("grant_mic") != nullptr; }));
  // Returns an AssertionResult so that a failure says which row is off and by how many pixels.
  auto rowsStack = [&] {
    QList<QQuickItem*> rows;
    // Walks hidden items too, unlike item(), so a row that is present but hidden still counts
    // towards the three. It is a std::function because it calls itself.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
      if (at->objectName() == "permissionRow") rows << at;
      for (QQuickItem* child : at->childItems()) collect(child);
    };
    collect(overlay);
    if (rows.size() != 3) return ::testing::AssertionFailure() << rows.size() << " rows";
    // Child order need not be the order on screen, so rows are sorted by their top edge, in the
    // overlay's coordinates as their parents may differ.
    std::sort(rows.begin(), rows.end(), [&](QQuickItem* a, QQuickItem* b) {
      return a->mapToItem(overlay, QPointF()).y() < b->mapToItem(overlay, QPointF()).y();
    });
    // A row whose height lags behind its content could stack correctly and still draw over its
    // neighbour, so each visible part must lie within its row, give or take half a pixel.
    for (QQuickItem* row : rows)
      for (QQuickItem* child : row->childItems())
        if (child->isVisible() && (child->y() < -0.5 || child->y() + child->height() > row->height() + 0.5))
          return ::testing::AssertionFailure() << "a part of a " << row->height() << " px row spans " << child->y()
                                               << " to " << child->y() + child->height();
    for (int i = 0; i + 1 < rows.size(); ++i) {
      const double bottom = rows[i]->mapToItem(overlay, QPointF()).y() + rows[i]->height();
      const double next = rows[i + 1]->mapToItem(overlay, QPointF()).y();
      // Half a pixel of overlap is allowed for rounding, and a gap of up to 12. After a row that
      // ends at 148, the next may start anywhere from 147.5 to 160.
      if (next < bottom - 0.5 || next > bottom + 12)
        return ::testing::AssertionFailure() << "row " << i << " ends at " << bottom << ", the next starts at " << next;
    }
    return ::testing::AssertionSuccess();
  };
  QTest::qWait(50);
  EXPECT_TRUE(rowsStack());
  screenshot("onboarding-mic-missing.png");

  auto* rights = overlay->property("rights").value<OnboardingState*>();
  // Swaps the two rights, so a single refresh takes the button from one row and gives it to
  // another: both directions of change are laid out at once.
  perms.answers["check"] = QVariantMap{{"mic", true}, {"screen", false}};
  perms.answers["requestMic"] = true;
  QMetaObject::invokeMethod(item("grant_mic"), "clicked");
  // Waits for the button as well as the state, since the state can change before the row has been
  // rebuilt.
  ASSERT_TRUE(waitUntil([&] { return rights->micOk() && item("grant_screen") != nullptr; }));
  QTest::qWait(50);
  EXPECT_TRUE(rowsStack());
  screenshot("onboarding-screen-missing.png");
}

TEST_F(OnboardingTest, StartWorksWithNoRightGranted) {
  FakeHost perms(QStringLiteral("orvelle/permissions"));
  perms.answers = {{"check", QVariantMap{{"mic", false}, {"screen", false}}}};
  QQuickItem* overlay = load("OnboardingOverlay.qml");
  // The string form of the signal is needed because done() is declared in QML and has no C++
  // member to point to.
  QSignalSpy done(overlay, SIGNAL(done()));
  // Start is pressed after the refusal has reached the screen, not while the rights are still
  // unknown.
  ASSERT_TRUE(waitUntil([&] { return item("grant_mic") != nullptr; }));
  QMetaObject::invokeMethod(item("onboardingStart"), "clicked");
  EXPECT_EQ(done.count(), 1);
}

class DiagnosticsTest : public ScreenFixture {
 protected:
  static json level(const char* tag, double v) { return json{{"tag", tag}, {"level", v}}; }
  // Shared with the client inside audio_, so the test can emit events as the core would. It must
  // be declared before audio_, whose initializer uses it.
  std::shared_ptr<FakeCoreBinding> fake_ = std::make_shared<FakeCoreBinding>();
  AudioService audio_{std::make_shared<CoreClient>(fake_)};
};

TEST(DiagLevelText, ThreeDecimalsAndAFullBarAboveOne) {
  EXPECT_EQ(DiagPanelState::levelText(0), "0.000");
  // The text is rounded and has no upper cap, while the bar is clamped to 0..1: a level of 1.5
  // reads "1.500" beside a bar that is just full.
  EXPECT_EQ(DiagPanelState::levelText(0.12345), "0.123");
  EXPECT_EQ(DiagPanelState::levelText(0.9996), "1.000");
  EXPECT_EQ(DiagPanelState::levelText(1.5), "1.500");
  EXPECT_DOUBLE_EQ(DiagPanelState::fill(1.5), 1.0);
  EXPECT_DOUBLE_EQ(DiagPanelState::fill(-0.2), 0.0);
  EXPECT_DOUBLE_EQ(DiagPanelState::fill(0.25), 0.25);
}

TEST_F(DiagnosticsTest, LevelsOfEachChannelMoveTheirOwnRowAndKeepTheirLastValue) {
  QQuickItem* panel = load("DiagPanel.qml", {{"audio", QVariant::fromValue(static_cast<QObject*>(&audio_))}}, false);
  ASSERT_TRUE(panel);
  auto* levels = panel->property("levels").value<DiagPanelState*>();
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->micText(), "0.000");
  EXPECT_EQ(levels->systemText(), "0.000");
  EXPECT_DOUBLE_EQ(levels->systemFill(), 0.0);

  audio_.startLoopback();
  // The event goes out under the name of the start call just made, and settling lets it reach the
  // panel before the text is read.
  fake_->emitEvent("api::audio::start_loopback", level("others", 0.4567));
  FakeClock::settle();
  EXPECT_EQ(levels->systemText(), "0.457");
  EXPECT_EQ(levels->micText(), "0.000") << "only the system-audio row moves";
  screenshot("diagnostics-dark.png");

  audio_.startMicrophone();
  fake_->emitEvent("api::audio::start_microphone", level("selfSpeaker", 1.25));
  FakeClock::settle();
  EXPECT_EQ(levels->micText(), "1.250");
  EXPECT_DOUBLE_EQ(levels->micFill(), 1.0);
  audio_.stopLoopback();
  FakeClock::settle();
  EXPECT_EQ(levels->systemText(), "0.457") << "a stopped channel keeps its last level";
  ThemeFlag::setLight(true);
  screenshot("diagnostics-light.png");
}

// The core reports a level every 33 ms per channel: the section redraws when its numbers change,
// at most once per redraw interval, and then shows the latest levels.
TEST(DiagLevelRedraws, OnlyWhenTheNumbersChangeAndAtMostOncePerInterval) {
  DiagPanelState levels;
  // Long enough for the ten levels below to fall within one interval.
  levels.setRedrawMs(200);
  QSignalSpy redraws(&levels, &DiagPanelState::levelsChanged);
  // Rounds to "0.000", the text already shown, so no signal is due.
  levels._onLevel({SpeakerTag::Others, 0.00004f});
  EXPECT_EQ(redraws.count(), 0) << "still 0.000: nothing to draw";
  levels._onLevel({SpeakerTag::Others, 0.25f});
  EXPECT_EQ(redraws.count(), 1) << "the first change at once";
  // Odd steps go to the microphone and even ones to the system audio, each with i * 0.05. The last
  // of each stay: i = 9 gives 0.450 and i = 10 gives 0.500. The event loop doesn't run in between,
  // so no timer can fire.
  for (int i = 1; i <= 10; ++i) levels._onLevel({i % 2 ? SpeakerTag::SelfSpeaker : SpeakerTag::Others, 0.1f * float(i) / 2});
  EXPECT_EQ(redraws.count(), 1) << "the next ones wait for the interval";
  EXPECT_EQ(levels.systemText(), "0.500") << "the values themselves are current";
  ASSERT_TRUE(waitUntil([&] { return redraws.count() == 2; }));
  // Longer than the 200 ms interval, so a surplus redraw would show up in the count.
  QTest::qWait(300);
  EXPECT_EQ(redraws.count(), 2) << "one redraw for all of them";
  EXPECT_EQ(levels.micText(), "0.450");
  EXPECT_EQ(levels.systemText(), "0.500");
}

}  // namespace
}  // namespace parlivo::testing
