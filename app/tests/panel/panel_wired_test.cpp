// The live panel as the program makes it: the state made with the app's context (a scripted
// core, a fake platform and clock) makes the controller and the extras and fills the panel's
// seams from them. On screen (offscreen): the AI bar under the feed, the history panel opened
// from the menu and closed again (a rename there retitles the panel), the orb in mini mode and back, click-through from
// the menu and its hot key, and screenshots of each for review in the build tree.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "core_client/core_client.h"
#include "entry/app_context.h"
#include "entry/app_quit.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "history/history_panel.h"
#include "history/history_panel_state.h"
#include "live/current_session.h"
#include "live/live_session_controller.h"
#include "live_extras/live_panel_extras.h"
#include "panel/subtitle_panel_state.h"
#include "panel_window.h"
#include "screenshots/screenshot_capture.h"
#include "test_support.h"
#include "theme/theme_flag.h"
#include "theme/tokens.h"
#include "window_modes/mini_orb.h"
#include "window_modes/window_modes.h"

namespace parlivo::testing {
namespace {

using nlohmann::json;

// Runs the panel as the program wires it, over a scripted core and a fake platform, and shows it
// in an offscreen window. The constructor scripts the core's answers and then hands the panel its
// context; a test calls load() to put the QML on screen before it looks for items. Tests act
// through the menu, item signals or the panel's state, let things settle, and then check three
// places: the panel's state, the visible items, and what the fakes recorded. The theme flag is
// shared by the process, so it is put back at the end.
class WiredPanelTest : public ::testing::Test {
 public:
  WiredPanelTest() {
    // The answers are in place before the panel gets its context, so the calls its wiring makes
    // already find them. Session 7, for a newly begun meeting, differs from the listed ids 3 and
    // 2, so the two cannot be confused.
    binding->reply(QStringLiteral("api::storage::begin_session"), 7);
    // Newest first. Tests address the rows by position: row 0 is session 3, which becomes the
    // panel's current one, and row 1 is session 2, which has no end time.
    const json sessions = json::array({
        {{"id", 3}, {"title", "产品周会"}, {"startedAt", 1700000000000}, {"endedAt", 1700003600000}, {"count", 42}},
        {{"id", 2}, {"title", "客户访谈：交付时间"}, {"startedAt", 1699900000000}, {"endedAt", nullptr}, {"count", 7}},
    });
    binding->reply(QStringLiteral("api::storage::list_sessions"), sessions);
    binding->reply(QStringLiteral("api::storage::list_segments"), json::array());
    binding->reply(QStringLiteral("api::storage::session_transcripts"), json::array());
    binding->reply(QStringLiteral("api::storage::create_segment"), 1);
    binding->reply(QStringLiteral("api::diarize::take_diar_merges"), json::array());
    preparePanelWindow(engine, window);
    // Past the first-start guide, so that it does not cover the panel.
    platform.prefs.setValue(QStringLiteral("ov-onboarded"), true);
    // The context works with the fixture's own platform, clock, engine and window, so these are
    // members declared before it and outlive it.
    context = std::make_unique<AppContext>(core, platform, clock, &engine, &window);
    panel = std::make_unique<SubtitlePanelState>();
    panel->setContext(context.get());
  }
  ~WiredPanelTest() override {
    // The QML items go first, because they hold the panel state as a property and their bindings
    // read it. Settling comes while the core, clock and platform members still exist for any work
    // left over.
    root.reset();
    panel.reset();
    FakeClock::settle();
    // Back to dark, so that a test that switched to light does not change the next one's colours
    // or screenshots.
    ThemeFlag::setLight(false);
  }

  void load() {
    // 400 is above the 380 limit of the compact layout, so the panel is laid out in full.
    window.resize(400, 720);
    // An ASSERT in a helper returns only from that helper. The wrapper stops load() as well,
    // before a missing root is used.
    ASSERT_NO_FATAL_FAILURE(makeSubtitlePanel(engine, panel.get(), root));
    ASSERT_NO_FATAL_FAILURE(showPanelIn(window, root.get(), QSize(400, 720)));
    settle();
  }
  // The window follows what the panel asked of the platform's window (as the host's does).
  void followWindow() {
    // The platform's window is a fake with a size of its own, and the offscreen window does not
    // follow it by itself. A test calls this after a change of mode, before it checks or grabs the
    // layout.
    const QSize s = platform.windowManager.size();
    window.resize(s);
    root->setSize(QSizeF(s));
    settle();
  }
  // Six turns of 50 ms, each moving the fake clock by 300 ms: about 0.3 s of real time and 1.8 s
  // of the panel's time.
  void settle() { settlePanel(clock, 50); }
  // Settles first, so a state or theme changed just before the call is fully drawn in the picture.
  void save(const char* name) {
    settle();
    saveWindowShot(window, name);
  }
  // Gives the first match in depth-first order, hidden items included, or null if there is none.
  // Finding an item therefore does not mean it can be seen; shown() answers that.
  QQuickItem* item(const char* name) const {
    QList<QQuickItem*> out;
    collectNamed(window.contentItem(), QString::fromUtf8(name), out);
    return out.isEmpty() ? nullptr : out.first();
  }
  // Looks at every item of the name, since a hidden one may come before a visible one. isVisible()
  // also takes the parents into account, so an item in a hidden overlay does not count.
  bool shown(const char* name) const {
    QList<QQuickItem*> out;
    collectNamed(window.contentItem(), QString::fromUtf8(name), out);
    for (QQuickItem* i : out)
      if (i->isVisible()) return true;
    return false;
  }
  // Opens the window bar's menu and picks the entry, as a click would.
  void pick(const char* entry) {
    QQuickItem* more = item("moreButton");
    ASSERT_TRUE(more);
    // Emits the button's signal directly, so neither the pointer nor the button's place in the
    // window matters.
    QMetaObject::invokeMethod(more, "clicked");
    settle();
    // Menu rows are named after the entry's value: "history" is looked up as "menu_history". The
    // row has to be visible too, which shows that the menu really opened.
    QQuickItem* row = item((std::string("menu_") + entry).c_str());
    ASSERT_TRUE(row && row->isVisible()) << entry;
    QMetaObject::invokeMethod(row, "triggered");
    settle();
  }
  int calls(const char* function) const { return binding->count(QString::fromUtf8(function)); }
  // The first item under `at` whose `name` property is `name` (icon buttons carry their name).
  static QQuickItem* named(QQuickItem* at, const QString& name) {
    // An item without such a property gives an empty string, so this works only with a name that
    // is not empty.
    if (at->property("name").toString() == name) return at;
    for (QQuickItem* child : at->childItems())
      if (QQuickItem* found = named(child, name)) return found;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the temporary home, made before everything else,
  // also outlasts everything that may use its folders.
  TempHome home;
  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  // Shares the binding with the fixture, which goes on scripting answers and reading the recorded
  // calls while the client uses it.
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(binding);
  FakeClock clock;
  FakePlatform platform;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<SubtitlePanelState> panel;
  std::unique_ptr<QQuickItem> root;
};

TEST_F(WiredPanelTest, TheContextMakesTheExtrasAndTheAiBarIsShown) {
  ASSERT_TRUE(panel->controller());
  ASSERT_TRUE(panel->extras());
  // As a child of the controller, the extras are deleted with it at the latest.
  EXPECT_EQ(panel->extras()->parent(), panel->controller());
  EXPECT_TRUE(panel->screens().value(QStringLiteral("aiBar")).toBool());
  load();
  QQuickItem* bar = item("aiBar");
  ASSERT_TRUE(bar && bar->isVisible());
  // The same object, not just an equal one: text set on the extras' bar below has to reach the
  // item on screen.
  EXPECT_EQ(bar->property("bar").value<QObject*>(), panel->extras()->aiBar());
  // The bar sits between the feed and the hint bar.
  QQuickItem* hint = item("hintBar");
  ASSERT_TRUE(hint);
  // The two items may have different parents, so both edges are brought into the root's
  // coordinates before they are compared. The half pixel allows for fractional layout.
  const QPointF barBottom = bar->mapToItem(root.get(), QPointF(0, bar->height()));
  EXPECT_LE(barBottom.y(), hint->mapToItem(root.get(), QPointF(0, 0)).y() + 0.5);
  // Most of the 400 wide window, so a bar squeezed to its smallest width would fail.
  EXPECT_GT(bar->width(), 300);

  // "/" in the field lists the commands over the bar.
  panel->extras()->aiBar()->setInputText(QStringLiteral("/"));
  settle();
  EXPECT_TRUE(shown("aiSuggestions"));
  save("panel_ai_bar_commands_dark.png");
  panel->extras()->aiBar()->setInputText(QString());
  settle();
  EXPECT_FALSE(shown("aiSuggestions"));

  // The hint of the bar's control under the pointer reaches the hint bar, and goes again.
  bar->setProperty("hovered", QStringLiteral("结合会议内容向 AI 提问（不输入 / 时按通用提问）"));
  EXPECT_EQ(panel->hintText(), QStringLiteral("结合会议内容向 AI 提问（不输入 / 时按通用提问）"));
  bar->setProperty("hovered", QString());
  EXPECT_TRUE(panel->hintIsDefault());

  save("panel_ai_bar_dark.png");
  ThemeFlag::setLight(true);
  save("panel_ai_bar_light.png");
}

TEST_F(WiredPanelTest, HistoryFromTheMenuOpensThePanelAndClosingReturns) {
  load();
  // Sessions may already have been listed before the history opens, so only calls beyond this
  // count show that the opening loads the list.
  const int listedBefore = calls("api::storage::list_sessions");
  pick("history");
  EXPECT_TRUE(panel->showHistory());
  QQuickItem* history = panel->historyPanel();
  ASSERT_TRUE(history);
  // The panel is placed in the overlay item, which gives it its size and is hidden again on
  // closing.
  EXPECT_EQ(history->parentItem(), item("historyOverlay"));
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(history->size(), root->size()) << "over the whole panel";
  ASSERT_TRUE(historyPanelState(history));
  EXPECT_GT(calls("api::storage::list_sessions"), listedBefore) << "its first display loads the list";
  save("panel_history_dark.png");
  ThemeFlag::setLight(true);
  save("panel_history_light.png");

  // Its close button hides it and takes it away; the panel is back.
  const QPointer<QQuickItem> gone = history;
  // Found by its name property, which carries the label 关闭.
  QQuickItem* close = named(history, QStringLiteral("关闭"));
  ASSERT_TRUE(close);
  QMetaObject::invokeMethod(close, "clicked");
  EXPECT_FALSE(panel->showHistory());
  EXPECT_FALSE(panel->historyPanel());
  // The item is deleted later, through a posted event that an ordinary turn of the event loop may
  // leave waiting. Sending the deferred deletes explicitly lets the QPointer turn null within the
  // wait.
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone.isNull();
  }));
  EXPECT_FALSE(item("historyOverlay")->isVisible());
  EXPECT_TRUE(shown("aiBar"));

  // It opens again, fresh.
  pick("history");
  ASSERT_TRUE(panel->historyPanel());
  EXPECT_NE(panel->historyPanel(), gone.data());
  // Mini mode closes the overlays first.
  panel->enterMini();
  settle();
  EXPECT_FALSE(panel->showHistory());
  EXPECT_FALSE(panel->historyPanel());
}

TEST_F(WiredPanelTest, RenamingTheCurrentSessionInTheHistoryRetitlesThePanel) {
  load();
  // The newest session was restored at launch and is current.
  ASSERT_EQ(panel->windowTitle(), QStringLiteral("产品周会"));
  pick("history");
  HistoryPanelState* history = historyPanelState(panel->historyPanel());
  ASSERT_TRUE(history);
  // Rows are addressed by position, so the list has to be there before one is renamed.
  ASSERT_TRUE(waitUntil([&] { return !history->loading(); }));
  // Goes through the real dialog: opens it for the row, fills the field and confirms. The lambda
  // returns nothing because ASSERT needs that, and its callers wrap it so that a failure inside
  // ends the test.
  auto rename = [&](int listed, const char* title) {
    history->renameListed(listed);
    ASSERT_TRUE(waitUntil([&] { return shown("historyRenameField"); }));
    item("historyRenameField")->setProperty("text", QString::fromUtf8(title));
    QMetaObject::invokeMethod(item("historyRenameDialog"), "confirm");
    settle();
  };
  ASSERT_NO_FATAL_FAILURE(rename(1, "客户访谈（改）"));
  // Row 1 has to arrive at the core as session 2: the id is sent, not the position.
  EXPECT_EQ(binding->argsOf(QStringLiteral("api::storage::rename_session")).last(), json::array({2, "客户访谈（改）"}));
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("产品周会")) << "another session's title is not the panel's";
  ASSERT_NO_FATAL_FAILURE(rename(0, "产品周会（定稿）"));
  EXPECT_EQ(binding->argsOf(QStringLiteral("api::storage::rename_session")).last(),
            json::array({3, "产品周会（定稿）"}));
  // The controller's title and the panel's are both checked, since the new name has to pass from
  // the history through the controller to the window title.
  EXPECT_EQ(panel->controller()->sessionTitle(), QStringLiteral("产品周会（定稿）"));
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("产品周会（定稿）"));
  // The history covers the whole panel, so it is closed before the picture of the new title.
  panel->setShowHistory(false);
  settle();
  save("panel_title_renamed_in_history.png");
}

TEST_F(WiredPanelTest, DeletingTheCurrentSessionInTheHistoryClearsThePanel) {
  load();
  ASSERT_EQ(panel->windowTitle(), QStringLiteral("产品周会"));
  pick("history");
  HistoryPanelState* history = historyPanelState(panel->historyPanel());
  ASSERT_TRUE(history);
  ASSERT_TRUE(waitUntil([&] { return !history->loading(); }));
  auto remove = [&](int listed) {
    history->deleteListed(listed);
    ASSERT_TRUE(waitUntil([&] { return shown("historyDeleteConfirm"); }));
    QMetaObject::invokeMethod(item("historyDeleteConfirm"), "clicked");
    settle();
  };
  // Row 1 goes first: removing it leaves session 3 at row 0 for the second deletion.
  ASSERT_NO_FATAL_FAILURE(remove(1));
  EXPECT_EQ(binding->argsOf(QStringLiteral("api::storage::delete_session")).last(), json::array({2}));
  EXPECT_EQ(panel->controller()->sessionId(), 3) << "another session's deletion leaves the panel's";
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("产品周会"));

  ASSERT_NO_FATAL_FAILURE(remove(0));
  EXPECT_EQ(binding->argsOf(QStringLiteral("api::storage::delete_session")).last(), json::array({3}));
  EXPECT_FALSE(panel->controller()->hasSession());
  // The transcript holds a session id of its own, so it is checked beside the controller's: both
  // have to let go of the deleted session.
  EXPECT_FALSE(panel->controller()->transcript()->sessionId());
  // With no session there is no title, and the program's name returns.
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Parlivo"));
  EXPECT_EQ(history->notice(), QStringLiteral("已删除"));
  panel->setShowHistory(false);
  settle();
  save("panel_current_session_deleted.png");
}

TEST_F(WiredPanelTest, MiniShowsTheOrbAndATapBringsThePanelBack) {
  load();
  // Size and place are set before mini mode starts, to values of the test's own, so the checks
  // after the tap can tell a true return from some default.
  platform.windowManager.setSize(QSize(420, 700));
  platform.windowManager.setPosition(QPoint(60, 40));
  pick("mini");
  WindowModes* modes = panel->extras()->windowModes();
  ASSERT_TRUE(modes->mini());
  // The orb's own size, well below the 420 by 700 just set.
  EXPECT_EQ(platform.windowManager.size(), QSize(84, 84));
  followWindow();
  // Made for mini mode: it follows the session and its drag moves the window.
  QPointer<QQuickItem> orb = item("miniOrb");
  ASSERT_TRUE(orb && orb->isVisible());
  EXPECT_EQ(orb->size(), QSizeF(84, 84));
  EXPECT_FALSE(item("glass")->isVisible());
  EXPECT_EQ(orb->property("streaming"), QVariant(panel->streaming()));
  EXPECT_EQ(orb->property("error"), QVariant(panel->orbError()));
  save("panel_orb.png");
  // The orb only signals the drag; the log shows that the signal is passed on to the platform's
  // window.
  QMetaObject::invokeMethod(orb, "dragStarted");
  EXPECT_TRUE(platform.windowManager.log.contains(QStringLiteral("startDragging")));
  // Only a change of phase is asked for, not a particular phase, because that depends on how far a
  // start gets here.
  const Phase before = panel->controller()->phase();
  QMetaObject::invokeMethod(orb, "toggled");
  settle();
  EXPECT_NE(panel->controller()->phase(), before) << "its button is the primary button";

  QMetaObject::invokeMethod(orb, "tapped");
  settle();
  EXPECT_FALSE(modes->mini());
  EXPECT_EQ(platform.windowManager.size(), QSize(420, 700));
  EXPECT_EQ(platform.windowManager.position(), QPoint(60, 40));
  // The orb's 84 by 84 is smaller than this minimum, so the limit has to be in force again once
  // the panel is back.
  EXPECT_EQ(platform.windowManager.minimumSize, QSize(320, 240));
  followWindow();
  // Either is accepted: the orb destroyed, which makes the QPointer null, or only hidden.
  EXPECT_TRUE(!orb || !orb->isVisible());
  EXPECT_FALSE(shown("miniOrb"));
  EXPECT_TRUE(item("glass")->isVisible());
  EXPECT_TRUE(shown("aiBar"));
}

// The orb is amber in the two error phases, whatever the status line says.
TEST_F(WiredPanelTest, TheOrbIsAmberInTheErrorPhasesOnly) {
  load();
  pick("mini");
  followWindow();
  QQuickItem* orb = item("miniOrb");
  ASSERT_TRUE(orb && orb->isVisible());
  // The colour is read from the look object under the orb, so the test covers the step from the
  // error flag to the colour as well as the flag.
  OrbLook* look = orb->findChild<OrbLook*>();
  ASSERT_TRUE(look);
  LiveSessionController* c = panel->controller();
  struct Case {
    const char* name;
    Phase phase;
    const char* status;  // a line of the core's, or none
    bool amber;
  };
  // The first and fourth rows share one status line and differ only in phase, and the third has no
  // line at all. Together they pin the colour to the phase.
  const Case cases[] = {
      {"network error", Phase::NetError, "[stream] reconnecting… (websocket connect)", true},
      {"service error", Phase::TaskError, "[stream] task failed: Invalid API-key provided. (InvalidApiKey)", true},
      {"service error without a status line", Phase::TaskError, nullptr, true},
      {"transcribing while a channel reconnects", Phase::Transcribing, "[stream] reconnecting… (websocket connect)",
       false},
      {"idle", Phase::Idle, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Rows share one transcript, so the line of the row before is cleared first.
    c->transcript()->clearStatus();
    if (k.status) c->transcript()->handle(QString::fromUtf8(k.status), SpeakerTag::Others);
    // Set after the line is handled, so that the row's phase stands whatever handling the line did
    // to it.
    c->setPhaseDirect(k.phase);
    settle();
    EXPECT_EQ(orb->property("error").toBool(), k.amber);
    EXPECT_EQ(look->color() == Tokens::color(Tokens::Role::Warning), k.amber);
  }
}

TEST_F(WiredPanelTest, ClickThroughFromTheMenuAndItsHotKey) {
  load();
  // Checked first, as the second half of the test leaves click-through by this key.
  ASSERT_TRUE(panel->controller()->clickThroughHotkeyReady()) << "start-up registers Ctrl+Shift+M";
  pick("pass");
  EXPECT_TRUE(panel->clickThrough());
  EXPECT_TRUE(shown("clickThroughBanner"));
  EXPECT_FALSE(shown("aiBar")) << "no AI bar while clicks pass through";
  // Waited for, because the platform's window may be told later than the panel's own state
  // changes.
  ASSERT_TRUE(waitUntil([&] { return platform.windowManager.ignoringMouse; }));
  // The window keeps the top column clickable: the boundary is its bottom, as laid out.
  QQuickItem* top = item("topColumn");
  ASSERT_TRUE(top);
  // The lower edge of the top column in the panel's coordinates. The platform's clickable area has
  // to end there, within a pixel.
  const double bottom = top->mapToItem(root.get(), QPointF(0, top->height())).y();
  EXPECT_NEAR(platform.windowManager.interactiveRect.height(), bottom, 1.0);
  // Guards the comparison above, which would also hold if both heights were zero.
  EXPECT_GT(platform.windowManager.interactiveRect.height(), 40);
  save("panel_click_through_dark.png");

  // The fake key press goes to the handler registered for it, and its result is asserted so that
  // an unregistered key does not pass for a silent one.
  ASSERT_TRUE(platform.keys.press(LivePanelExtras::kClickThroughKey));
  settle();
  EXPECT_FALSE(panel->clickThrough());
  EXPECT_FALSE(shown("clickThroughBanner"));
  EXPECT_TRUE(shown("aiBar"));
  EXPECT_FALSE(platform.windowManager.ignoringMouse);
}

// Each seam of the panel reaches the extras (or their modules).
TEST_F(WiredPanelTest, TheSeamsReachTheExtras) {
  load();
  // Collects every toast that is not empty, so one that came and went before the check is still
  // seen.
  QStringList toasts;
  QObject::connect(panel.get(), &SubtitlePanelState::toastChanged, [&] {
    if (!panel->toast().isEmpty()) toasts << panel->toast();
  });
  // The screenshot entry runs the selection tool with the new file's path (here a stand-in
  // that notes its arguments and is cancelled).
  const QString tool = home.path() + QStringLiteral("/select");
  const QString noted = home.path() + QStringLiteral("/select.args");
  {
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes each argument on its own line into the file named by %1, then exits with
    // 1, which stands for a cancelled selection. The %s belongs to printf and is left alone by
    // arg().
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit 1\n").arg(noted).toUtf8());
    // Closed before it is run: the text has to be flushed, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // The tool is a static setting that holds for the whole process, so the usual command is put
  // back once this part is done.
  ScreenshotCapture::selectionTool = {tool, QStringLiteral("--select")};
  // The new file's folder is named after the session id, so a session has to exist before the
  // entry is picked.
  await(panel->controller()->session().ensure());
  const std::optional<qint64> session = panel->controller()->sessionId();
  ASSERT_TRUE(session);
  pick("shot");
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(noted); }));
  {
    QFile f(noted);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The output ends with a newline; without skipping empty parts the two arguments would count
    // as three.
    const QStringList args = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], QStringLiteral("--select"));
    EXPECT_TRUE(args[1].startsWith(home.dataDir() + QStringLiteral("/screenshots/%1/").arg(*session)))
        << args[1].toStdString();
  }
  settle();
  EXPECT_TRUE(toasts.isEmpty()) << "a cancelled selection says nothing";
  ScreenshotCapture::selectionTool = {QStringLiteral("maim"), QStringLiteral("--select")};

  int asked = 0;
  // Takes the place of the dialog and answers at once with no value, so nothing waits for a user.
  // The counter shows that the menu entry asked exactly once.
  panel->extras()->hotwordDialog = [&]() -> QCoro::Task<std::optional<QString>> {
    ++asked;
    co_return std::nullopt;
  };
  pick("hotword");
  ASSERT_TRUE(waitUntil([&] { return asked == 1; }));

  // Answers are copied as plain text.
  ASSERT_TRUE(panel->markdownToPlain());
  EXPECT_EQ(panel->markdownToPlain()(QStringLiteral("预算缺口为 **二十万**。")), QStringLiteral("预算缺口为 二十万。"));

  // A screenshot in the feed opens the in-app viewer (no host viewer answers here).
  QImage picture(320, 200, QImage::Format_RGB32);
  // A real picture on disk, so the viewer has a file it can load.
  picture.fill(QColor(0x3a, 0x6e, 0xa5));
  const QString path = home.path() + QStringLiteral("/shot.png");
  ASSERT_TRUE(picture.save(path));
  panel->showScreenshotViewer({path}, 0);
  ASSERT_TRUE(waitUntil([&] { return shown("screenshotViewer"); }));
}

// A panel over an injected controller joins extras made over it the same way.
TEST(PanelQuit, TheProgramEndsOnlyOnceThePanelsLinesAreStored) {
  TempHome home;
  auto binding = std::make_shared<FakeCoreBinding>();
  // No stored sessions, so none is restored; the transcript gets its session id by hand below.
  binding->reply(QStringLiteral("api::storage::list_sessions"), json::array());
  FakeClock clock;
  FakePlatform platform;
  QQmlEngine engine;
  QQuickWindow window;
  AppContext context(std::make_shared<CoreClient>(binding), platform, clock, &engine, &window);
  // Given to the context before the panel receives that context, so the panel can find it when it
  // is wired.
  AppQuit quit(platform.life, &platform.windowManager, clock);
  context.setQuit(&quit);
  SubtitlePanelState panel;
  panel.setContext(&context);
  panel.transcript()->setSessionId(7);
  // Held before the line arrives: the write is then counted as called but stays unanswered until
  // the release.
  binding->hold(QStringLiteral("api::storage::save_transcript"));
  panel.transcript()->handle(QStringLiteral("这一句正在写入数据库"), SpeakerTag::Others);
  clock.advance(Millis(10));
  // Without a write under way the request to quit would have nothing to wait for, and the checks
  // below would prove nothing.
  ASSERT_EQ(binding->count(QStringLiteral("api::storage::save_transcript")), 1);

  quit.request();
  // A whole second passes on the fake clock and the program still runs, so a short delay alone
  // does not end it.
  clock.advance(Millis(1000));
  EXPECT_EQ(platform.life.quits, 0) << "the line's write is under way";
  binding->release(QStringLiteral("api::storage::save_transcript"));
  // Time for the finished write to be noticed; the program then ends, and does so once.
  clock.advance(Millis(200));
  EXPECT_EQ(platform.life.quits, 1);
  panel.controller()->dispose();
}

// Here there is no context: the test makes the controller and the extras itself, and the panel has
// to work before the extras are joined, with them, and after they are gone.
TEST(PanelExtrasJoin, InjectedControllerWithExtras) {
  TempHome home;
  auto binding = std::make_shared<FakeCoreBinding>();
  FakeClock clock;
  FakePlatform platform;
  LiveSessionDeps deps;
  deps.core = std::make_shared<CoreClient>(binding);
  deps.platform = &platform;
  deps.clock = &clock;
  // Declared before the panel, which keeps a plain pointer to it, so the panel is destroyed first.
  auto controller = std::make_unique<LiveSessionController>(std::move(deps));
  SubtitlePanelState panel(controller.get(), clock);
  EXPECT_FALSE(panel.extras());
  panel.menuSelected(QStringLiteral("mini"));  // no extras: nothing
  EXPECT_TRUE(platform.windowManager.log.isEmpty());

  auto* extras = new LivePanelExtras(*controller);
  panel.setExtras(extras);
  EXPECT_EQ(panel.extras(), extras);
  // Set by hand, because the start-up that registers the key is not run in this test.
  controller->setClickThroughHotkeyReady(true);
  panel.menuSelected(QStringLiteral("pass"));
  EXPECT_TRUE(panel.clickThrough());
  // The same entry switches both ways: the first choice turned click-through on, this one turns it
  // off.
  panel.menuSelected(QStringLiteral("pass"));
  EXPECT_FALSE(panel.clickThrough());
  panel.menuSelected(QStringLiteral("mini"));
  EXPECT_TRUE(extras->windowModes()->mini());
  EXPECT_EQ(platform.windowManager.size(), QSize(84, 84));

  controller->dispose();
  // Deleted while the panel and the controller still live, to leave the panel's seams with nothing
  // behind them for the calls below.
  delete extras;
  // The seams are safe once the extras are gone.
  panel.menuSelected(QStringLiteral("shot"));
  panel.menuSelected(QStringLiteral("mini"));
  FakeClock::settle();
}

}  // namespace
}  // namespace parlivo::testing
