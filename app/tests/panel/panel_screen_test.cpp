// The live panel on screen (offscreen) against a live session controller whose state the test
// scripts: what is shown in each state, the compact layout, and screenshots for review in the
// build tree (idle, transcribing with two speakers and a partial, a long turn, a banner, the
// widths 379 and 380, light and dark).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>
#include <random>

#include "feed/subtitle_feed_state.h"
#include "feed/turn_body_text.h"
#include "panel_fixture.h"
#include "panel_window.h"
#include "test_support.h"
#include "theme/theme_flag.h"

namespace parlivo::testing {
namespace {

// Tests script the controller and transcript, call load() to build the QML panel over that state,
// then look items up by object name and read their properties. State set before load() is there at
// the first build; state set later also exercises the live update. Real time drives the frames,
// while holds and toasts run on the fixture's clock and move only when that is advanced.
class PanelScreenTest : public PanelFixture {
 public:
  PanelScreenTest() { preparePanelWindow(engine, window); }
  ~PanelScreenTest() override {
    // The QML tree is bound to the panel state, which the base destructor deletes after this body,
    // so the tree goes first. The theme flag is static and would carry a light theme into the next
    // test.
    root.reset();
    ThemeFlag::setLight(false);
  }

  // The window gets its size before the panel is made, so the first layout already happens at the
  // requested width. The height is 720 throughout this fixture.
  void load(int width = 400) {
    window.resize(width, 720);
    ASSERT_NO_FATAL_FAILURE(makeSubtitlePanel(engine, panel.get(), root));
    ASSERT_NO_FATAL_FAILURE(showPanelIn(window, root.get(), QSize(width, 720)));
    settle();
  }
  // Window and root are both given the new size, then settled, so checks after the call see the
  // finished layout.
  void resize(int width) {
    window.resize(width, 720);
    root->setSize(QSizeF(width, 720));
    settle();
  }
  // Lets bindings, layouts and the theme animation settle; the feed's held rebuilds end.
  void settle() { settlePanel(clock, 60); }
  // Settles before the shot, so a state that ends with the fake clock, such as a toast, has to be
  // grabbed directly instead.
  void save(const char* name) {
    settle();
    saveWindowShot(window, name);
  }
  // Items by object name in the visual tree (delegates of lists have no QObject parent).
  QList<QQuickItem*> items(const char* name) const {
    QList<QQuickItem*> out;
    collectNamed(window.contentItem(), QString::fromUtf8(name), out);
    return out;
  }
  // The first match in tree order, visible or not, and null when there is none. Where several
  // tiles carry the same name, tests that need a visible one go through items() themselves.
  QQuickItem* item(const char* name) const {
    const QList<QQuickItem*> found = items(name);
    return found.isEmpty() ? nullptr : found.first();
  }
  // Some item of that name is visible.
  bool shown(const char* name) const {
    // False both for an item that exists but is hidden and for one that was never created, so a
    // negative check accepts either.
    for (QQuickItem* i : items(name))
      if (i->isVisible()) return true;
    return false;
  }
  QString textOf(const char* name) const {
    // A missing item reads as an empty string, so comparing with a non-empty text also proves that
    // the item exists.
    QQuickItem* i = item(name);
    return i ? i->property("text").toString() : QString();
  }
  // The document of the first text body on screen.
  QTextDocument* bodyDocument() const {
    // Null when there is no body or it exposes no document. The pointer belongs to the tile; tests
    // that keep it across an update rely on the tile not being rebuilt.
    QQuickItem* body = item("turnBody");
    auto* doc = body ? body->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    return doc ? doc->textDocument() : nullptr;
  }
  // Sentences of a lecture, of common characters, never alike (no line is taken for a duplicate).
  static std::string lectureLine(int n) {
    static const QString kPool = QStringLiteral(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后"
        "多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合");
    // A fixed seed for each n gives the same sentence on every run: n = 0 seeds 7, n = 1 seeds
    // 2654435768, and larger products wrap at 32 bits. The generator's raw output is reduced by
    // modulo because the standard library's distributions may differ between implementations.
    std::mt19937 rng(quint32(n) * 2654435761u + 7);
    QString s;
    // Sixteen characters are drawn, so with the full stop a line is 17 characters long.
    for (int i = 0; i < 16; ++i) s += kPool[qsizetype(rng() % quint32(kPool.size()))];
    return (s + QStringLiteral("。")).toStdString();
  }

  // Two speakers of the system audio, the user, and a live partial.
  void conversation() {
    // The user's own channel is switched on first, as one of the sentences below comes from it.
    controller->toggleChannel(QStringLiteral("selfSpeaker"));
    controller->setPhaseDirect(Phase::Transcribing);
    say(SpeakerTag::Others, "大家早上好，我们开始今天的周会吧。", "spk-1");
    say(SpeakerTag::Others, "先请产品组同步一下上周的进度。", "spk-1");
    say(SpeakerTag::Others, "好的，新版本的设计稿已经全部完成，下周开始开发。", "spk-2");
    say(SpeakerTag::SelfSpeaker, "我补充一下，测试环境周五可以准备好。");
    say(SpeakerTag::Others, "That sounds great, let's keep the timeline.", "spk-2");
    // Built by hand because this partial names its speaker, which the fixture's partial() does
    // not.
    line(SpeakerTag::Others, {{"header", {{"name", "TranscriptionResultChanged"}}},
                              {"payload", {{"result", "那我们接下来看一下预算"}, {"speaker_id", "spk-1"}}}});
  }

  // Declared in this order so that destruction runs backwards: root, then the window it is shown
  // in, then the engine that made it.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

TEST_F(PanelScreenTest, IdleInBothThemes) {
  load();
  EXPECT_EQ(textOf("emptyTitle"), QStringLiteral("准备就绪"));
  EXPECT_EQ(textOf("windowTitle"), QStringLiteral("Parlivo"));
  EXPECT_EQ(textOf("statusPillText"), QStringLiteral("待机"));
  EXPECT_EQ(textOf("primaryButton"), QStringLiteral("开始"));
  // Nothing is hovered yet, so the hint bar falls back to its default text.
  EXPECT_EQ(textOf("hintText"), panel->defaultHint());
  save("panel_idle_dark.png");
  // Switched while the panel is on screen, so this also covers the change of theme in a running
  // panel. The save() that follows settles the colour animation before the glass is read.
  ThemeFlag::setLight(true);
  save("panel_idle_light.png");
  // The glass takes the light tint (medium): F5F8F9FC.
  const QColor glass = item("glass")->property("color").value<QColor>();
  // QColor packs its value as alpha, red, green, blue: F5 is an alpha of 245 out of 255, and
  // F8F9FC is the tint itself.
  EXPECT_EQ(glass.rgba(), 0xF5F8F9FCu);
}

TEST_F(PanelScreenTest, TranscribingWithTwoSpeakersAndAPartial) {
  conversation();
  load();
  ASSERT_TRUE(shown("subtitleFeed"));
  EXPECT_FALSE(shown("emptyState"));
  EXPECT_EQ(textOf("statusPillText"), QStringLiteral("转写中"));
  EXPECT_EQ(textOf("primaryButton"), QStringLiteral("停止"));
  QQuickItem* list = item("feedList");
  ASSERT_TRUE(list);
  // Six lines make five tiles: the first two finals of spk-1 share one, then come spk-2, the user,
  // spk-2 again and the partial of spk-1. A change of speaker opens a new tile even when that
  // speaker has talked before.
  EXPECT_EQ(list->property("count").toInt(), 5);
  EXPECT_TRUE(shown("jumpRail")) << "two speakers and more: the rail";
  EXPECT_TRUE(shown("turnCaret")) << "the live partial's caret";
  save("panel_transcribing_dark.png");
  ThemeFlag::setLight(true);
  save("panel_transcribing_light.png");
}

TEST_F(PanelScreenTest, ALongTurnIsClippedUntilExpanded) {
  controller->setPhaseDirect(Phase::Transcribing);
  const char* lines[] = {"第一点，我们需要在月底之前完成所有模块的联调测试。", "第二点，文档部分需要同步更新。",
                         "第三点，客户那边希望看到一个可以演示的版本。", "第四点，预算方面需要财务再确认一次。",
                         "第五点，下次会议定在周四下午。"};
  // All five finals carry one label and so gather in a single tile, long enough to be clipped. The
  // note after them is an entry of its own.
  for (const char* line : lines) say(SpeakerTag::Others, line, "spk-1");
  transcript().addManualNote(QStringLiteral("会后把纪要发到群里"));
  load();
  QQuickItem* toggle = nullptr;
  // A tile that needs no toggle may still contain a hidden one, so only a visible item counts.
  for (QQuickItem* i : items("turnToggle"))
    if (i->isVisible()) toggle = i;
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->isVisible());
  EXPECT_EQ(toggle->property("tooltip").toString(), QStringLiteral("展开全文"));
  save("panel_long_turn.png");
  // Emitting the signal runs the button's handler without depending on where the button lies or
  // whether it is scrolled into view.
  QMetaObject::invokeMethod(toggle, "clicked");
  settle();
  // The pointer found before the click is read again, so expanding must change the tile in place
  // and not replace it.
  EXPECT_EQ(toggle->property("tooltip").toString(), QStringLiteral("收起"));
  save("panel_long_turn_expanded.png");
}

// One speaker for a long time: one tile, which grew long while live and so is shown whole; each
// partial and final changes only its last line.
TEST_F(PanelScreenTest, ALectureIsOneTileWhoseLastLineFollowsTheSpeaker) {
  controller->setPhaseDirect(Phase::Transcribing);
  for (int i = 0; i < 300; ++i) say(SpeakerTag::Others, lectureLine(i), "spk-1");
  // Hides the fixture's partial() on purpose: without the speaker label the text could not be
  // expected to continue the tile of spk-1.
  auto partial = [&](const char* text) {
    line(SpeakerTag::Others, {{"header", {{"name", "TranscriptionResultChanged"}}},
                              {"payload", {{"result", text}, {"speaker_id", "spk-1"}}}});
  };
  partial("接下来我们讨论最后");
  load();
  QQuickItem* list = item("feedList");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->property("count").toInt(), 1);
  QTextDocument* body = bodyDocument();
  ASSERT_TRUE(body);
  // One text block per line: 300 finals and the running partial.
  EXPECT_EQ(body->blockCount(), 301);
  EXPECT_EQ(body->lastBlock().text(), QStringLiteral("接下来我们讨论最后"));
  EXPECT_TRUE(shown("turnCaret"));
  EXPECT_FALSE(shown("turnToggle")) << "no toggle while live";
  save("panel_lecture_live.png");

  // A longer partial replaces the shorter one, and the final then takes over that same line, so
  // the count stays at 300 + 1. Reading it through the document obtained earlier also shows that
  // the tile was updated and not rebuilt.
  partial("接下来我们讨论最后一个问题");
  say(SpeakerTag::Others, "接下来我们讨论最后一个问题，也就是成本。", "spk-1");
  settle();
  EXPECT_EQ(body->blockCount(), 301) << "the final took the partial's line";
  // Only the beginning is compared, so whatever may follow the sentence within its block does not
  // matter.
  EXPECT_TRUE(body->lastBlock().text().startsWith(QStringLiteral("接下来我们讨论最后一个问题，也就是成本。")));
  EXPECT_FALSE(shown("turnCaret"));
  EXPECT_EQ(item("turnToggle")->property("tooltip").toString(), QStringLiteral("收起"))
      << "grew long while live: shown whole";
  save("panel_lecture_final.png");

  // Scrolled back to its start, the lines there are drawn.
  list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
  settle();
  // The picture itself is examined, because the document can hold the lines while the view draws
  // none of them.
  const QImage shot = window.grabWindow();
  const QRectF lines = item("turnBody")->mapRectToScene(QRectF(0, 0, 300, 400));
  // Counts bright pixels in the top left 300 x 400 of the body. In the dark theme the text is
  // light on dark, so grey above 160 stands for glyphs. The threshold of 2000 is under 2 percent
  // of the 120000 pixels, and the loops stop at the edge of the image.
  int lit = 0;
  for (int y = int(lines.top()); y < int(lines.bottom()) && y < shot.height(); ++y)
    for (int x = int(lines.left()); x < int(lines.right()) && x < shot.width(); ++x)
      lit += qGray(shot.pixel(x, y)) > 160 ? 1 : 0;
  EXPECT_GT(lit, 2000) << "the first lines of the body are not drawn";
  save("panel_lecture_top.png");
}

// A long turn from history starts clipped: only the lines its window shows are written, the
// rest once it is expanded.
TEST_F(PanelScreenTest, ALongTurnFromHistoryIsWrittenAsFarAsItsWindowShows) {
  QList<HistoryRow> rows;
  for (int i = 0; i < 300; ++i) {
    HistoryRow row;
    row.source = SpeakerTag::Others;
    // Index and time grow together and start above zero: the first row has 1000 and 4000 ms, the
    // last 300000 and 1200000 ms.
    row.sentenceIndex = (i + 1) * 1000;
    row.timeMs = (i + 1) * 4000;
    row.original = QString::fromStdString(lectureLine(i));
    row.speakerId = row.localLabel = QStringLiteral("spk-1");
    rows.push_back(row);
  }
  // Loaded in one go before the panel exists, so this tile never grew while live. That is the
  // difference from the lecture above, whose equally long turn is shown whole.
  transcript().loadHistory(rows);
  load();
  QTextDocument* body = bodyDocument();
  ASSERT_TRUE(body);
  // The document holds just the clipped lines, not all 300 with the rest hidden, which keeps
  // opening a long history cheap.
  EXPECT_EQ(body->blockCount(), feed::body::kClippedLines);
  QQuickItem* toggle = item("turnToggle");
  ASSERT_TRUE(toggle && toggle->isVisible());
  EXPECT_EQ(toggle->property("tooltip").toString(), QStringLiteral("展开全文"));
  QQuickItem* list = item("feedList");
  // The resting position at the top is originY less the top margin; originY alone would leave the
  // margin scrolled out of view.
  list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
  save("panel_history_long_clipped.png");
  QMetaObject::invokeMethod(toggle, "clicked");
  settle();
  // The missing lines are added to the same document. There is no partial here, so the count is
  // exactly 300.
  EXPECT_EQ(body->blockCount(), 300);
  list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
  save("panel_history_long_expanded.png");
}

TEST_F(PanelScreenTest, TheServiceErrorBanner) {
  // No stream runs: the phase is set by hand, and the line the stream would report is fed to the
  // transcript as plain text. With no entries yet, the empty state is on screen and has to tell of
  // the problem too.
  controller->setPhaseDirect(Phase::NetError);
  transcript().handle(QStringLiteral("[stream] reconnecting (attempt 3)"), SpeakerTag::Others);
  load();
  EXPECT_TRUE(shown("serviceErrorBanner"));
  EXPECT_FALSE(shown("permissionBanner"));
  EXPECT_EQ(textOf("statusPillText"), QStringLiteral("网络异常"));
  EXPECT_EQ(textOf("emptyTitle"), QStringLiteral("无法连接识别服务"));
  save("panel_banner_dark.png");
  ThemeFlag::setLight(true);
  save("panel_banner_light.png");
}

// A refused task: the service's reason in the banner and the empty state, the pill amber.
TEST_F(PanelScreenTest, TheTaskErrorWithTheServicesReason) {
  controller->setPhaseDirect(Phase::TaskError);
  transcript().handle(QStringLiteral("[stream] task failed: Invalid API-key provided. (InvalidApiKey)"),
                      SpeakerTag::Others);
  load();
  // The service's words after "task failed: " are quoted unchanged between the panel's own
  // introduction and its advice.
  const QString reason = QStringLiteral(
      "识别服务出错了：Invalid API-key provided. (InvalidApiKey)。请重新开始；如果反复出现，请检查网络后重试");
  EXPECT_TRUE(shown("serviceErrorBanner"));
  EXPECT_EQ(item("serviceErrorBanner")->property("text").toString(), reason);
  EXPECT_EQ(textOf("statusPillText"), QStringLiteral("服务错误"));
  EXPECT_EQ(textOf("emptyTitle"), QStringLiteral("识别服务返回错误"));
  // The empty state repeats the banner's sentence and adds a second line saying that the audio is
  // kept and how to retry.
  EXPECT_EQ(textOf("emptyText"), reason + QStringLiteral("\n已保留本地音频；点上方「开始」重试。"));
  save("panel_task_error_dark.png");
  ThemeFlag::setLight(true);
  save("panel_task_error_light.png");
  // The long reason has to fit the narrow layout as well; this width is covered by the picture
  // alone.
  resize(320);
  save("panel_task_error_320.png");
}

TEST_F(PanelScreenTest, TheBannerTellsThatTheMeetingIsNotSaved) {
  binding->replyOnce(QStringLiteral("api::storage::begin_session"), 0);  // the store cannot be opened
  // Set before primary(), since the start reads the configuration through loadConfig. Without an
  // address the start would end in the unconfigured state and never ask for a session.
  config.startAs<GenericStartConfig>()->url =
      QStringLiteral("ws://127.0.0.1:9/v1/listen");  // the session is asked for once a channel streams
  load();
  controller->primary();
  // The start runs asynchronously, so the banner is waited for while events are processed.
  ASSERT_TRUE(waitUntil([&] { return shown("serviceErrorBanner"); }));
  EXPECT_EQ(textOf("serviceErrorBanner"), QStringLiteral("会议记录没有保存：数据库无法打开"));
  // The start itself goes on through its capture checks.
  clock.advance(Millis(3000));
  // Failing to save does not stop recognition: the pill still reaches the transcribing state while
  // the banner stays.
  EXPECT_TRUE(waitUntil([&] { return textOf("statusPillText") == QStringLiteral("转写中"); }))
      << textOf("statusPillText").toStdString();
  save("panel_store_banner_dark.png");
  // Beside a recognition problem, both are told.
  controller->setPhaseDirect(Phase::NetError);
  transcript().handle(QStringLiteral("[stream] reconnecting (attempt 3)"), SpeakerTag::Others);
  settle();
  // The two messages are joined by a line break, the recognition problem first.
  EXPECT_EQ(textOf("serviceErrorBanner"), QStringLiteral("网络中断，正在重连…\n会议记录没有保存：数据库无法打开"));
  ThemeFlag::setLight(true);
  save("panel_store_banner_both_light.png");
}

TEST_F(PanelScreenTest, TheBannerTellsFromStartUpThatTheStoreCannotBeOpenedAndLaterThatItsFileWent) {
  binding->reply(QStringLiteral("api::storage::list_sessions"), json::array());
  // Makes the store report itself unavailable when asked, so the banner can appear with no session
  // begun.
  binding->reply(QStringLiteral("api::storage::store_available"), false);
  load();
  controller->startUp();  // as the program's panel does at its first display
  ASSERT_TRUE(waitUntil([&] { return shown("serviceErrorBanner"); })) << "before any meeting starts";
  EXPECT_EQ(textOf("serviceErrorBanner"), QStringLiteral("会议记录没有保存：数据库无法打开"));
  save("panel_store_banner_at_start_dark.png");

  // The store opens later; then its log file is removed under it.
  binding->reply(QStringLiteral("api::storage::begin_session"), 3);
  config.startAs<GenericStartConfig>()->url =
      QStringLiteral("ws://127.0.0.1:9/v1/listen");  // the session is asked for once a channel streams
  controller->primary();
  // A session that begins with a non-zero id shows that the store works again, and the earlier
  // warning has to go.
  ASSERT_TRUE(waitUntil([&] { return !shown("serviceErrorBanner"); }));
  // A save that fails with this text gets its own banner, which asks for a restart, instead of the
  // message about a database that cannot be opened.
  binding->failOnce(QStringLiteral("api::storage::save_transcript"),
                    QStringLiteral("the database's log file was removed or replaced while it was open: "
                                   "/home/alice/.local/share/Parlivo/orvelle.db-wal"));
  // A note is saved like a spoken line, so it triggers the failing call without any recognition
  // traffic.
  transcript().addManualNote(QStringLiteral("没有保存的笔记"));
  ASSERT_TRUE(waitUntil([&] { return shown("serviceErrorBanner"); }));
  EXPECT_EQ(textOf("serviceErrorBanner"), QStringLiteral("会议记录没有保存：数据库文件被移走或替换了，请重启 Parlivo"));
  ThemeFlag::setLight(true);
  save("panel_store_banner_file_lost_light.png");
  resize(320);
  save("panel_store_banner_file_lost_320.png");
}

TEST_F(PanelScreenTest, CompactAt379AndFullAt380) {
  conversation();
  // 380 is the first width with the full layout and 379 the last compact one. The second is
  // reached by resizing, so the switch happens in a panel already on screen.
  load(380);
  EXPECT_TRUE(shown("statusPill"));
  save("panel_width_380.png");
  resize(379);
  EXPECT_FALSE(shown("statusPill")) << "no pill in the compact layout";
  EXPECT_EQ(textOf("primaryButton"), QStringLiteral("停止")) << "its name stays while only the icon shows";
  save("panel_width_379.png");
}

TEST_F(PanelScreenTest, EveryKindOfTurn) {
  // The directory is deleted when the test body ends, so the picture stays readable for every shot
  // below.
  QTemporaryDir dir;
  QImage image(640, 360, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x55, 0x88));
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 40));
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Q3 Roadmap"));
  // Painting has to be finished before the image is written to its file.
  painter.end();
  const QString path = dir.filePath(QStringLiteral("shot.png"));
  ASSERT_TRUE(image.save(path));
  controller->setPhaseDirect(Phase::Transcribing);
  say(SpeakerTag::Others, "我们来看一下这一页的路线图。", "spk-1");
  transcript().addScreenshot(path, QStringLiteral("Q3 Roadmap"), 0);
  // This file was never written: the turn has to cope with a screenshot whose picture is gone and
  // which has no text either.
  transcript().addScreenshot(dir.filePath(QStringLiteral("missing.png")), QString(), 0);
  transcript().addSegmentMarker(QStringLiteral("第二部分：预算"));
  // The returned reference names the entry that the answer is put into. The second question
  // further down is never resolved, so both an answered and a waiting turn are on screen.
  EntryRef answer = transcript().addAiPending(QStringLiteral("帮我总结一下目前的要点"));
  transcript().resolveAiAnswer(answer, QStringLiteral("**要点**\n\n- 路线图已确认\n- 预算待财务复核"));
  transcript().addAiPending(QStringLiteral("还有什么风险？"));
  load();
  EXPECT_TRUE(shown("aiFilterChip"));
  save("panel_kinds_dark.png");
  QQuickItem* list = item("feedList");
  ASSERT_TRUE(list);
  // The turns may not all fit the window, so the end and the top of the list are pictured
  // separately.
  list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
  save("panel_kinds_top_dark.png");
  ThemeFlag::setLight(true);
  save("panel_kinds_top_light.png");
}

TEST_F(PanelScreenTest, TheMenuAndItsEntries) {
  load();
  QQuickItem* more = item("moreButton");
  ASSERT_TRUE(more);
  // The menu is opened first, because each entry is required to be visible and not merely present.
  QMetaObject::invokeMethod(more, "clicked");
  settle();
  QStringList texts;
  for (const char* name : {"menu_history", "menu_new", "menu_segment", "menu_shot", "menu_hotword", "menu_mini",
                           "menu_pass", "menu_guide", "menu_update", "menu_diag"}) {
    QQuickItem* entry = item(name);
    ASSERT_TRUE(entry && entry->isVisible()) << name;
    texts << entry->property("text").toString();
  }
  // The order compared is that of the names in the loop above; it does not prove the order of the
  // entries on screen.
  EXPECT_EQ(texts, (QStringList{"历史记录", "新建会议记录", "新建分段（从此刻开始）", "截取屏幕（可框选区域）",
                                "添加热词", "收成小球", "开启点击穿透", "使用引导", "检查更新", "诊断信息（排查用）"}));
  // The hover hint of an item goes to the hint bar.
  panel->setHover(QStringLiteral("查看、搜索、导出过去的会议"));
  save("panel_menu_dark.png");
  panel->clearHover(QStringLiteral("查看、搜索、导出过去的会议"));
  // Emitted on the entry itself, so the check is that its action reaches the panel's state,
  // without aiming a mouse at the menu.
  QMetaObject::invokeMethod(item("menu_diag"), "triggered");
  settle();
  EXPECT_TRUE(panel->showDiag());
}

TEST_F(PanelScreenTest, DeletingATurnAsksFirst) {
  // Three finals of one speaker become one tile and the user's sentence another: two tiles over
  // four entries.
  for (const char* text : {"第一句要删掉的话", "第二句也要删掉", "第三句同样删掉"})
    say(SpeakerTag::Others, text, "spk-1");
  say(SpeakerTag::SelfSpeaker, "我这一句留着");
  load();
  QQuickItem* list = item("feedList");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->property("count").toInt(), 2);
  // The button is looked up on every call, since the tiles may have been rebuilt in between. It
  // has to return nothing, as a fatal assertion leaves the enclosing function with a plain return.
  auto pressDelete = [&] {
    QQuickItem* del = nullptr;
    for (QQuickItem* i : items("turnDelete"))
      if (i->isVisible() && !del) del = i;  // the first tile's
    ASSERT_TRUE(del);
    QMetaObject::invokeMethod(del, "clicked");
    settle();
  };
  pressDelete();
  QQuickItem* message = item("deleteTurnMessage");
  ASSERT_TRUE(message);
  // The question counts the sentences in the turn, here 3, not tiles.
  EXPECT_EQ(message->property("text").toString(), QStringLiteral("将删除这一段共 3 条转写（含数据库记录）。"));
  save("panel_delete_dialog_dark.png");
  QMetaObject::invokeMethod(item("deleteTurnCancel"), "clicked");
  settle();
  EXPECT_EQ(list->property("count").toInt(), 2) << "取消 leaves the turn";
  pressDelete();
  QMetaObject::invokeMethod(item("deleteTurnConfirm"), "clicked");
  settle();
  // Confirming removes the tile and all three entries behind it, so of the four only the user's
  // remains.
  EXPECT_EQ(list->property("count").toInt(), 1);
  EXPECT_EQ(transcript().entries().size(), 1u);
}

TEST_F(PanelScreenTest, AToast) {
  conversation();
  load();
  panel->showSnack(QStringLiteral("已复制"));
  // Real time for the toast to appear. The fake clock stands still, so the toast cannot run out
  // before the picture is taken.
  QTest::qWait(100);
  const QImage image = window.grabWindow();
  EXPECT_TRUE(image.save(screenshotDir() + QStringLiteral("/panel_toast_dark.png")));
  EXPECT_TRUE(shown("toast"));
  EXPECT_EQ(textOf("toastText"), QStringLiteral("已复制"));
  // Exactly its lifetime is enough to end it; the short wait after this lets the item follow the
  // state.
  clock.advance(Millis(SubtitlePanelState::kToastMs));
  QTest::qWait(50);
  EXPECT_FALSE(shown("toast"));
}

// Starts each test with a feed of thirty turns, taller than its viewport and resting at its end,
// so there is somewhere to scroll to.
class FeedOnScreenTest : public PanelScreenTest {
 public:
  void SetUp() override {
    controller->setPhaseDirect(Phase::Transcribing);
    // Alternating labels give each sentence its own tile. The number at the end keeps repeats of
    // the ten lines apart: the first line comes back as number 10 and number 20. The last one, 29,
    // belongs to spk-2, which the tests below build on.
    for (int i = 0; i < 30; ++i) say(SpeakerTag::Others, kLines[i % 10] + std::to_string(i), i % 2 ? "spk-2" : "spk-1");
    load();
    list = item("feedList");
    ASSERT_TRUE(list);
    QQuickItem* feedItem = item("subtitleFeed");
    ASSERT_TRUE(feedItem);
    feed = feedItem->findChild<SubtitleFeedState*>();
    ASSERT_TRUE(feed);
    // The list needs some frames to build its tiles and reach the end, so tests begin only once it
    // rests there.
    ASSERT_TRUE(waitUntil([&] { return distanceToEnd() <= 1; })) << distanceToEnd();
  }
  // How far the view can still scroll down. With origin 0, content 2000, bottom margin 10 and
  // height 500 the end is at 1510; a contentY of 1510 gives 0 and 1400 gives 110. originY is
  // included because a ListView may move its origin as tile heights become known.
  double distanceToEnd() const {
    const double max = list->property("originY").toDouble() + list->property("contentHeight").toDouble() +
                       list->property("bottomMargin").toDouble() - list->height();
    return max - list->property("contentY").toDouble();
  }
  // Turns the wheel towards older lines: a positive angle of 120 is one notch upwards. The events
  // go to the window at the middle of the list, so they take the same route as real input.
  void wheel(int steps) {
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    for (int i = 0; i < steps; ++i) {
      QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QGuiApplication::sendEvent(&window, &event);
      QTest::qWait(20);
    }
  }
  // A Flickable reports moving while the user drags it or a flick runs on, so this is true only
  // once that movement has died down.
  bool stopped() const { return !list->property("moving").toBool(); }

  static constexpr const char* kLines[] = {
      "今天我们先过一下预算", "市场部下周提交方案", "服务器迁移已经完成", "客户反馈总体满意", "招聘计划需要再议",
      "第三季度目标不变",     "请把会议纪要发我",   "测试环境周五上线",   "这个问题线下再聊", "散会谢谢大家"};
  QQuickItem* list = nullptr;
  SubtitleFeedState* feed = nullptr;
};

TEST_F(FeedOnScreenTest, TheWheelUnpinsAndTheButtonBringsTheListBack) {
  EXPECT_TRUE(feed->pinned());
  EXPECT_FALSE(shown("jumpToBottom"));
  wheel(4);
  // Catches the state between two moments: the list has stopped, yet the feed still counts as
  // scrolling. The fake clock is not advanced here, so the hold cannot end by itself.
  ASSERT_TRUE(waitUntil([&] { return stopped() && feed->scrolling(); }));
  // Beyond the slack, so the feed has truly left the range in which it counts as resting at its
  // end.
  EXPECT_GT(distanceToEnd(), SubtitleFeedState::kPinSlackPx);
  EXPECT_FALSE(feed->pinned());
  EXPECT_FALSE(shown("jumpToBottom")) << "held back for 250 ms after the movement";
  clock.advance(Millis(SubtitleFeedState::kHoldMs));
  QTest::qWait(50);
  EXPECT_TRUE(shown("jumpToBottom"));

  // New speech no longer moves the list.
  const int rows = list->property("count").toInt();
  // Taken after the hold has ended, so the exact comparison below fails on even the slightest
  // shift.
  const double offset = list->property("contentY").toDouble();
  // The last turn is by spk-2, so a sentence of spk-1 opens a new tile and the count grows by one.
  // With the same speaker it would join the existing tile.
  say(SpeakerTag::Others, "新来的一句不会把列表拉下去", "spk-1");
  QTest::qWait(100);
  clock.advance(Millis(SubtitleFeedState::kHoldMs));
  QTest::qWait(50);
  EXPECT_EQ(list->property("contentY").toDouble(), offset);
  EXPECT_EQ(list->property("count").toInt(), rows + 1);

  // The button animates back to the end (220 ms) and pins the list.
  QQuickItem* button = item("jumpToBottom");
  // A real click near the button's corner, so it also has to be reachable at that point and not
  // covered by another item.
  QTest::mouseClick(&window, Qt::LeftButton, {}, button->mapToScene(QPointF(17, 17)).toPoint());
  // Asks the feed's viewport whether it moves, since the list's own property tells of dragging and
  // flicking by the user.
  ASSERT_TRUE(waitUntil([&] { return distanceToEnd() <= 1 && !feed->viewport()->moving(); }));
  clock.advance(Millis(SubtitleFeedState::kHoldMs));
  QTest::qWait(50);
  EXPECT_TRUE(feed->pinned());
  EXPECT_FALSE(shown("jumpToBottom"));
  say(SpeakerTag::Others, "又一句新的会跟到底部", "spk-2");
  // Each poll advances the clock by 50 ms, so a held update gets through without assuming how many
  // frames it takes. Two new turns since the first count make rows + 2.
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(Millis(50));
    return list->property("count").toInt() == rows + 2 && distanceToEnd() <= 1;
  }));
}

TEST_F(FeedOnScreenTest, LinesArrivingWhileTheUserDragsWaitForTheListToRest) {
  const int rows = list->property("count").toInt();
  // In the margin beside the tiles: a press on a line's text selects the text instead.
  const QPoint start = list->mapToScene(QPointF(5, list->height() / 2)).toPoint();
  QTest::mousePress(&window, Qt::LeftButton, {}, start);
  // Twenty steps of 8 px, 160 px in all, carry the pointer well past the distance at which a press
  // becomes a drag. The button stays down, so the list is still held when the sentence arrives.
  for (int dy = 8; dy <= 160; dy += 8) QTest::mouseMove(&window, start + QPoint(0, dy), 16);
  ASSERT_TRUE(list->property("moving").toBool());
  say(SpeakerTag::Others, "拖动时到达的一句", "spk-1");
  QTest::qWait(50);
  EXPECT_EQ(list->property("count").toInt(), rows) << "no rebuild while the list moves";
  // The 400 ms pass before the button is released, so the pointer has been at rest for a while
  // when it lets go.
  QTest::mouseRelease(&window, Qt::LeftButton, {}, start + QPoint(0, 160), 400);
  ASSERT_TRUE(waitUntil([&] { return stopped(); }));
  // Standing still is not enough: the hold runs on the fake clock, which has not moved since the
  // sentence came in.
  EXPECT_EQ(list->property("count").toInt(), rows);
  clock.advance(Millis(SubtitleFeedState::kHoldMs));
  QTest::qWait(50);
  EXPECT_EQ(list->property("count").toInt(), rows + 1) << "applied 250 ms after the list stopped";
}

}  // namespace
}  // namespace parlivo::testing
