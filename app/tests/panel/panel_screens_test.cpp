// The live panel as the program makes it (from the app's context, over a scripted core, a fake
// platform and a temporary configuration) with the screens it opens: the settings from the
// window bar and from the empty state, closing with the save; the guide from the menu; the
// diagnostics with both channels' levels; the speaker editor from a tap on a turn's speaker or on a
// line's pencil.
// Screenshots of each go into the build tree.
#include <gtest/gtest.h>

#include <QImage>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "audio/audio_service.h"
#include "config_fixture.h"
#include "core_client/core_client.h"
#include "entry/app_context.h"
#include "extension_server/bridge_service.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "panel/subtitle_panel_state.h"
#include "panel_window.h"
#include "settings/settings_panel_state.h"
#include "speaker_editor/speaker_editor_state.h"
#include "speakers/speaker_config.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "transcript/transcript_controller.h"

// Drives the panel's QML scene through simulated clicks and checks the result in three places: the
// visible items, the C++ state objects behind them and the configuration file on disk. The
// fixture's constructor scripts the core's replies and prepares the preferences, then load()
// builds the state and the root item, so a test sets up what the panel needs beforehand and calls
// load() before using either. Overlays come and go asynchronously, so steps wait with waitUntil()
// or settle() before looking items up again. Spoken lines bypass the core and go straight to the
// transcript, while audio levels arrive as events of the scripted binding.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {
namespace {

class PanelScreensTest : public ConfigFixture {
 public:
  // Runs before load(), so the panel finds its replies, preferences and configuration file in
  // place when it starts. The guide's preference is set to true here; the guide test relies on
  // this when it expects no card until the menu entry is chosen.
  PanelScreensTest() {
    for (const char* f :
         {"api::storage::list_sessions", "api::storage::list_segments", "api::storage::session_transcripts",
          "api::diarize::take_diar_merges", "api::diarize::list_voiceprints"})
      binding->reply(QString::fromUtf8(f), json::array());
    binding->reply(QStringLiteral("api::storage::begin_session"), 7);
    binding->reply(QStringLiteral("api::storage::create_segment"), 1);
    preparePanelWindow(engine, window);
    platform.prefs.setValue(QStringLiteral("ov-onboarded"), true);
    // A local configuration with a member the panel does not edit.
    writeFile(configPath(), R"({"tingwu":{"sourceLanguage":"cn","region":"cn-beijing"}})");
  }
  ~PanelScreensTest() override {
    // The items refer to the panel state, so they are destroyed first. The settling happens while
    // the engine, the window and the context still exist, because members are destroyed only after
    // this body ends.
    root.reset();
    panel.reset();
    FakeClock::settle();
    // The theme flag is shared by the whole process, so it is put back here even when a test that
    // switched to light stops at a failed assertion.
    ThemeFlag::setLight(false);
  }

  void load() {
    panel = std::make_unique<SubtitlePanelState>();
    panel->setContext(&context);
    // The tests reach the session, the audio and the phases through this controller, so a null one
    // stops the setup here.
    ASSERT_TRUE(panel->controller());
    window.resize(420, 720);
    ASSERT_NO_FATAL_FAILURE(makeSubtitlePanel(engine, panel.get(), root));
    // The root screen's way to change the mode: recorded here.
    engine.globalObject().setProperty(QStringLiteral("modes"), engine.newArray());
    // The QML side gets a JavaScript function that appends to the global array created just above,
    // and modes() reads that array back. The global must keep its name, because the function looks
    // it up when it is called.
    root->setProperty("setMode", QVariant::fromValue(engine.evaluate(QStringLiteral("(m => modes.push(m))"))));
    ASSERT_NO_FATAL_FAILURE(showPanelIn(window, root.get(), QSize(420, 720)));
    settle();
  }
  void settle() { settlePanel(clock, 40); }
  void save(const char* name) {
    settle();
    saveWindowShot(window, name);
  }
  // The visible item of that name, if any.
  QQuickItem* shown(const char* name) const {
    QList<QQuickItem*> found;
    collectNamed(window.contentItem(), QString::fromUtf8(name), found);
    for (QQuickItem* i : found)
      if (i->isVisible()) return i;
    return nullptr;
  }
  // A visible button by its text.
  QQuickItem* button(const QString& text) const { return findButton(window.contentItem(), text); }
  // Searches depth first and returns the first match. An item counts as a button if it has a
  // clicked() signal without arguments, which leaves out a MouseArea, whose signal carries the
  // mouse event.
  static QQuickItem* findButton(QQuickItem* at, const QString& text) {
    if (at->isVisible() && at->metaObject()->indexOfSignal("clicked()") >= 0 && at->property("text").toString() == text)
      return at;
    for (QQuickItem* child : at->childItems())
      if (QQuickItem* b = findButton(child, text)) return b;
    return nullptr;
  }
  // Emits the item's signal by name, with no pointer position or hit test, so an item covered by
  // another one would still react. A null item is a fatal failure that leaves only this helper.
  static void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    QMetaObject::invokeMethod(item, "clicked");
  }
  // Reads the state from the visible overlay on each call and gives null while there is none. The
  // pointer belongs to one opening and must not be kept past its closing, except in a QPointer.
  SettingsPanelState* settings() const {
    QQuickItem* view = shown("settingsPanel");
    return view ? view->property("settings").value<SettingsPanelState*>() : nullptr;
  }
  QString configPath() const { return cwd() + "/config/asr.json"; }
  Json writtenConfig() const { return Json::parse(readFile(configPath()).toStdString()); }
  QVariantList modes() { return engine.globalObject().property(QStringLiteral("modes")).toVariant().toList(); }

  // Opens the settings with `open`, waits for its loads, changes the source language and closes
  // with "完成": the overlay goes and the change is in the local configuration.
  void openEditAndClose(const std::function<void()>& open, const char* source) {
    open();
    ASSERT_TRUE(waitUntil([&] { return settings() != nullptr; }));
    EXPECT_TRUE(panel->showSettings());
    SettingsPanelState* s = settings();
    ASSERT_TRUE(waitUntil([&] { return !s->loading(); }));
    s->chooseSource(QString::fromUtf8(source));
    click(shown("settingsDone"));
    // The flag goes down first and the overlay's items may follow later, hence the settling before
    // the next check.
    ASSERT_TRUE(waitUntil([&] { return !panel->showSettings(); }));
    settle();
    EXPECT_FALSE(shown("settingsPanel")) << "the overlay is gone";
    const Json written = writtenConfig();
    EXPECT_EQ(written["tingwu"]["sourceLanguage"], source);
    // The edit never touched this member, so its survival shows that saving keeps the rest of the
    // file instead of writing only the known fields.
    EXPECT_EQ(written["tingwu"]["region"], "cn-beijing");
  }

  // Builds a finished-sentence message and hands it to the transcript as if it had come from the
  // given channel. The clock moves 1.5 s before each line, so three calls lie 1.5 s apart although
  // their payload times are all 0. An empty label leaves speaker_id out altogether.
  void say(SpeakerTag tag, const std::string& text, const std::string& label) {
    clock.advance(Millis(1500));
    json payload = {{"result", text}, {"begin_time", 0}, {"time", 0}};
    if (!label.empty()) payload["speaker_id"] = label;
    const json line = {{"header", {{"name", "SentenceEnd"}}}, {"payload", payload}};
    panel->transcript()->handle(QString::fromStdString(line.dump()), tag);
  }

  // Shared with the client below, so a test can still script replies and emit events after the
  // client is built.
  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(binding);
  FakePlatform platform;
  FakeClock clock;
  QQmlEngine engine;
  QQuickWindow window;
  // Declared after everything it is built from: members are constructed in this order and
  // destroyed in reverse, so the core, platform, clock, engine and window outlive it.
  AppContext context{core, platform, clock, &engine, &window};
  std::unique_ptr<SubtitlePanelState> panel;
  std::unique_ptr<QQuickItem> root;
};

TEST_F(PanelScreensTest, SettingsOpenFromTheWindowBarAndTheEmptyStateAndSaveOnClose) {
  load();
  // A start without a configured service: the empty state offers "打开设置".
  click(button(QStringLiteral("开始")));
  ASSERT_TRUE(waitUntil([&] { return button(QStringLiteral("打开设置")) != nullptr; }));
  openEditAndClose([&] { click(button(QStringLiteral("打开设置"))); }, "en");
  // A different language from the first round: the file already holds "en", so only a second save
  // can make this one pass.
  openEditAndClose([&] { click(shown("settingsButton")); }, "ja");
}

TEST_F(PanelScreensTest, EachOpeningHasAFreshStateAndTheModeGoesToTheRootScreen) {
  load();
  panel->setShowSettings(true);
  ASSERT_TRUE(waitUntil([&] { return settings() != nullptr; }));
  // A QPointer turns null when its object is destroyed, which is how the test later sees that the
  // state went away with the overlay.
  QPointer<SettingsPanelState> first = settings();
  EXPECT_EQ(first->bridgeStatus(), "disconnected") << "the panel started the extension server, no extension yet";
  first->chooseMode(int(UiMode::Light));
  ASSERT_TRUE(waitUntil([&] { return modes() == QVariantList{int(UiMode::Light)}; }));
  EXPECT_EQ(settings(), first.data()) << "a mode change keeps the open panel";
  first->chooseSource(QStringLiteral("en"));
  // Hidden from outside: the panel goes with its state, without saving.
  panel->setShowSettings(false);
  settle();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(writtenConfig()["tingwu"]["sourceLanguage"], "cn");
  panel->setShowSettings(true);
  ASSERT_TRUE(waitUntil([&] { return settings() != nullptr; }));
  // The first pointer reads null by now, so a new state allocated at the old address could not
  // upset this comparison.
  EXPECT_NE(settings(), first.data());
}

TEST_F(PanelScreensTest, TheSettingsShowTheExtensionServerHandedToThePanel) {
  // A free loopback port for the server.
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The system picks the port because the probe listens on 0. The probe closes at the end of
    // this block, before the server needs the same port.
    port = probe.serverPort();
  }
  BridgeService server(clock);
  // A range of one port makes the pairing text predictable. The token is stored before start() for
  // the same reason, since the expected text contains it.
  server.setPortRange(port, port);
  platform.prefs.setValue(BridgeService::kTokenKey, QStringLiteral("K7P2QX"));
  server.start(platform.prefs);
  ASSERT_TRUE(server.listening());
  load();
  panel->setBridgeServer(&server);
  panel->setShowSettings(true);
  ASSERT_TRUE(waitUntil([&] { return settings() != nullptr; }));
  EXPECT_EQ(settings()->bridgeStatus(), "disconnected");
  EXPECT_EQ(settings()->pairing(), QStringLiteral("ws://127.0.0.1:%1#K7P2QX").arg(port));
  EXPECT_TRUE(settings()->canPair());
  // The server is a local object and is destroyed before the fixture's panel, so the settings that
  // show it are closed first.
  panel->setShowSettings(false);
  settle();
}

TEST_F(PanelScreensTest, SettingsOverThePanelInBothThemes) {
  load();
  panel->setShowSettings(true);
  ASSERT_TRUE(waitUntil([&] { return settings() && !settings()->loading(); }));
  save("panel_settings_dark.png");
  // The settings stay open across the switch, so the second picture shows a live theme change
  // rather than a fresh opening.
  ThemeFlag::setLight(true);
  save("panel_settings_light.png");
}

TEST_F(PanelScreensTest, TheGuideOpensFromTheMenuAndStartClosesIt) {
  load();
  EXPECT_FALSE(shown("onboardingCard"));
  click(shown("moreButton"));
  settle();
  QQuickItem* guide = shown("menu_guide");
  ASSERT_TRUE(guide);
  // A menu entry reports its choice with triggered rather than clicked, so the click() helper does
  // not fit here.
  QMetaObject::invokeMethod(guide, "triggered");
  settle();
  ASSERT_TRUE(shown("onboardingCard"));
  // No host answers the rights: microphone and screen count as granted.
  ASSERT_TRUE(waitUntil([&] { return shown("grant_mic") == nullptr && shown("grant_screen") == nullptr; }));
  save("panel_onboarding_dark.png");
  click(shown("onboardingStart"));
  settle();
  EXPECT_FALSE(panel->showOnboarding());
  EXPECT_FALSE(shown("onboardingCard"));
  EXPECT_EQ(platform.prefs.value(QStringLiteral("ov-onboarded")).toBool(), true);
}

TEST_F(PanelScreensTest, DiagnosticsShowBothChannelsLevels) {
  load();
  panel->menuSelected(QStringLiteral("diag"));
  settle();
  QQuickItem* diag = shown("diagPanel");
  ASSERT_TRUE(diag);
  panel->controller()->audio()->startMicrophone();
  panel->controller()->audio()->startLoopback();
  // The two levels differ so that swapped channels would be noticed. They are shown with three
  // decimals: 0.25 becomes 0.250 and 0.0625 rounds up to 0.063.
  binding->emitEvent(QStringLiteral("api::audio::start_microphone"), {{"tag", "selfSpeaker"}, {"level", 0.25}});
  binding->emitEvent(QStringLiteral("api::audio::start_loopback"), {{"tag", "others"}, {"level", 0.0625}});
  FakeClock::settle();
  auto* levels = diag->property("levels").value<QObject*>();
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->property("micText").toString(), "0.250");
  EXPECT_EQ(levels->property("systemText").toString(), "0.063");
  save("panel_diagnostics_dark.png");
  panel->menuSelected(QStringLiteral("diag"));
  settle();
  EXPECT_FALSE(shown("diagPanel"));
}

TEST_F(PanelScreensTest, ATapOnATurnsSpeakerOpensTheEditorWhichRenamesTheSpeaker) {
  load();
  panel->controller()->setPhaseDirect(Phase::Transcribing);
  say(SpeakerTag::Others, "大家早上好，我们开始今天的周会吧。", "spk-1");
  say(SpeakerTag::Others, "好的，新版本的设计稿已经完成。", "spk-2");
  // The first label returns after another speaker, which gives three turns from two labels. The
  // rename must therefore reach turns that are not next to each other.
  say(SpeakerTag::Others, "那我们看一下预算。", "spk-1");
  settle();
  QList<QQuickItem*> speakers;
  collectNamed(window.contentItem(), QStringLiteral("turnSpeaker"), speakers);
  ASSERT_EQ(speakers.size(), 3);
  const QString before = speakers.first()->property("text").toString();
  click(speakers.first());
  ASSERT_TRUE(waitUntil([&] { return shown("speakerEditorDialog") != nullptr; }));
  auto* editor = shown("speakerEditorDialog")->property("editor").value<SpeakerEditorState*>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->speakerName(), before);
  editor->setNameText(QStringLiteral("王经理"));
  save("panel_speaker_editor_dark.png");
  click(shown("speakerEditorDone"));
  ASSERT_TRUE(waitUntil([&] { return shown("speakerEditorDialog") == nullptr; }));
  settle();
  // Both turns of that label show the new name; the other speaker keeps its own.
  speakers.clear();
  collectNamed(window.contentItem(), QStringLiteral("turnSpeaker"), speakers);
  QStringList names;
  for (QQuickItem* s : speakers) names << s->property("text").toString();
  ASSERT_EQ(names.size(), 3);
  EXPECT_EQ(names[0], "王经理");
  EXPECT_EQ(names[2], "王经理");
  EXPECT_NE(names[1], "王经理");
}

// The pencil after a line of the body opens the editor on that line alone.
TEST_F(PanelScreensTest, ATapOnALinesPencilOpensTheEditorOnThatLine) {
  load();
  panel->controller()->setPhaseDirect(Phase::Transcribing);
  say(SpeakerTag::Others, "大家早上好，我们开始今天的周会吧。", "spk-1");
  // The same label as the line before, so both lines share one turn and its body holds two text
  // blocks.
  say(SpeakerTag::Others, "先请产品组同步一下上周的进度。", "spk-1");
  settle();
  QQuickItem* body = shown("turnBody");
  ASSERT_TRUE(body);
  QTextDocument* doc = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
  ASSERT_EQ(doc->blockCount(), 2);
  const QTextBlock second = doc->lastBlock();
  ASSERT_TRUE(second.text().endsWith(QStringLiteral("✎")));
  QRectF pencil;
  // A block's length counts its separator, so the last visible character sits at position + length
  // - 2. For a block at 20 with length 18, the text fills 20 to 36 and the pencil is at 36.
  QMetaObject::invokeMethod(body, "positionToRectangle", Q_RETURN_ARG(QRectF, pencil),
                            Q_ARG(int, second.position() + second.length() - 2));
  // The rectangle is that of a cursor at the character's left edge, so 3 pixels to the right of it
  // lands on the pencil itself.
  const QPoint at = body->mapToScene(pencil.center() + QPointF(3, 0)).toPoint();
  // A real mouse event is needed here: the pencil is a character within the text, not an item
  // whose signal could be emitted.
  QTest::mouseClick(&window, Qt::LeftButton, {}, at);
  ASSERT_TRUE(waitUntil([&] { return shown("speakerEditorDialog") != nullptr; }));
  auto* editor = shown("speakerEditorDialog")->property("editor").value<SpeakerEditorState*>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->contentText(), QStringLiteral("先请产品组同步一下上周的进度。"));
}

}  // namespace
}  // namespace parlivo::testing
