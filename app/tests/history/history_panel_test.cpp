// The history panel offscreen over a real store: the list, the search with its debounce (AI
// questions and answers never hit), opening a session from the list and from a hit, the
// speaker filter kept across sessions, the time slider past 60,000 ms, renaming and deleting
// through their dialogs, screenshots, copy, the Markdown file and the push.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include "history/history_text.h"
#include "history_fixture.h"
#include "http_test_server.h"
#include "net/http_client.h"
#include "webhook/webhook_push.h"

namespace parlivo::testing {
namespace {

using namespace std::chrono_literals;
using T = SpeakerTag;

class HistoryPanelTest : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    meeting_ = seed("周会 10/12", weeklyMeeting());
    shortOne_ = seed("电话沟通", {{T::SelfSpeaker, 1000, 3000, "预算我这边同意。", "", {}, {}},
                                  {T::Others, 1000, 60000, "好的，预算按这个走。", "OK.", "spk-1", {}}});
    longOne_ = seed("客户访谈", {{T::Others, 1000, 60001, "我们关心交付时间。", "", {}, "陈总"},
                                 {T::SelfSpeaker, 1000, 2000, "欢迎。", "", {}, {}}});
  }

  // The body's list of that name shows exactly these many tiles.
  int tiles(const QString& name) const { return int(items(name).size()); }

  qint64 meeting_ = 0, shortOne_ = 0, longOne_ = 0;
};

TEST_F(HistoryPanelTest, ListsSessionsNewestFirst) {
  HistoryPanelState* state = open();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->sessionList().size(), 3);
  EXPECT_EQ(state->sessionList()[0].id, longOne_);
  EXPECT_EQ(state->sessionList()[2].title, "周会 10/12");
  EXPECT_EQ(state->sessions()[2].toMap().value("subtitle").toString(),
            history::_stamp(state->sessionList()[2].startedAt) + " · 9 句");
  ASSERT_TRUE(waitUntil([&] { return tiles("historySessionTile") == 3; }));
  screenshot("history-list-dark.png");
  ThemeFlag::setLight(true);
  screenshot("history-list-light.png");
}

// The body takes every pixel between the search box and the card's foot: with no session open
// the foot is empty and takes none; with one open it sits below the lines, over nothing.
TEST_F(HistoryPanelTest, TheBodyReachesTheFootOfTheCard) {
  HistoryPanelState* state = open();
  ASSERT_TRUE(state);
  const auto scene = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
  const qreal foot = scene(item("historyCard")).bottom() - 12;  // the card's margin
  ASSERT_TRUE(waitUntil([&] { return tiles("historySessionTile") == 3; }));
  EXPECT_NEAR(scene(item("historySessionList")).bottom(), foot, 1.0);

  state->search("预算");
  clock_.advance(300ms);
  ASSERT_TRUE(waitUntil([&] { return tiles("historyHitTile") == 6; }));
  const QRectF hits = scene(item("historyHitList"));
  EXPECT_NEAR(hits.bottom(), foot, 1.0);
  // All six fit at this size: none is cut off by the list's edge.
  for (QQuickItem* tile : items("historyHitTile")) EXPECT_LE(scene(tile).bottom(), hits.bottom());

  state->back();
  state->openListed(2);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));
  const QRectF actions = scene(item("historyFooter"));
  EXPECT_GT(actions.height(), 20);
  EXPECT_NEAR(actions.bottom(), foot, 1.0);
  EXPECT_LE(scene(item("historyLineList")).bottom(), actions.top());
}

TEST_F(HistoryPanelTest, SearchWaitsForTypingToStopAndSkipsAiLines) {
  HistoryPanelState* state = open();
  state->search("预");
  clock_.advance(200ms);
  state->search("预算");
  clock_.advance(299ms);
  EXPECT_FALSE(state->searching()) << "no search before 300 ms without typing";
  EXPECT_TRUE(state->hitList().isEmpty());
  EXPECT_EQ(root()->property("bodyMode").toString(), "noHits") << "until the search runs, the last hits stay";
  clock_.advance(1ms);
  // The real store may already have answered by now.
  EXPECT_TRUE(state->searching() || !state->hitList().isEmpty()) << "the search runs at 300 ms";
  ASSERT_TRUE(waitUntil([&] { return !state->searching(); }));

  QStringList texts;
  for (const SearchHit& h : state->hitList()) texts << h.original;
  // "[提问] 预算是多少？" and "[AI] 预算缺口为 …" are left out by the store.
  EXPECT_EQ(texts, (QStringList{
                       "预算我这边同意。", "好的，预算按这个走。", "先看预算。", "[分段] 预算讨论", "预算还差二十万。",
                       "[截图] /home/alice/.local/share/Parlivo/screenshots/7/1700000000000.png\n第三季度预算表"}))
      << texts.join(" | ").toStdString();
  EXPECT_EQ(texts.size(), state->hits().size());
  EXPECT_EQ(state->hits()[3].toMap().value("text").toString(), "预算讨论") << "the prefix is removed";
  ASSERT_TRUE(waitUntil([&] { return tiles("historyHitTile") == 6; }));
  screenshot("history-hits-dark.png");

  // A hit opens its session under the hit's title; back shows the same hits again.
  const int hit = int(texts.indexOf("预算还差二十万。"));
  state->openHit(hit);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));
  EXPECT_EQ(state->openTitle(), "周会 10/12");
  EXPECT_EQ(item("historyOpenTitle")->property("text").toString(), "周会 10/12");
  EXPECT_EQ(state->rows().size(), 9);
  state->back();
  ASSERT_TRUE(waitUntil([&] { return tiles("historyHitTile") == 6; }));

  // Clearing the text shows the sessions again at once after the debounce.
  state->search("  ");
  clock_.advance(300ms);
  EXPECT_EQ(root()->property("bodyMode").toString(), "sessions");
  state->search("不存在的词");
  clock_.advance(300ms);
  ASSERT_TRUE(waitUntil([&] { return !state->searching(); }));
  EXPECT_EQ(root()->property("bodyMode").toString(), "noHits");
}

TEST_F(HistoryPanelTest, SessionViewFiltersAndSlider) {
  HistoryPanelState* state = open();
  auto openListedId = [&](qint64 id) {
    for (int i = 0; i < state->sessionList().size(); ++i)
      if (state->sessionList()[i].id == id) state->openListed(i);
    ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && state->openSession()->id == id && !state->loading(); }));
  };

  openListedId(shortOne_);
  EXPECT_EQ(state->lines()->count(), 2);
  EXPECT_FALSE(state->showRangeSlider()) << "60,000 ms is not past 60,000";
  EXPECT_FALSE(item("historyRangeSlider"));
  state->setFilter(2);
  EXPECT_EQ(state->lines()->count(), 1);
  state->setRange(0, 1000);
  EXPECT_TRUE(state->rangeSet());
  EXPECT_EQ(state->lines()->count(), 0);
  EXPECT_EQ(root()->property("bodyMode").toString(), "noLines");

  // The speaker filter stays for the next session; the range does not.
  state->back();
  openListedId(longOne_);
  EXPECT_EQ(state->filter(), 2);
  EXPECT_FALSE(state->rangeSet());
  EXPECT_EQ(state->lines()->count(), 1);
  EXPECT_TRUE(state->showRangeSlider()) << "the greatest time is 60,001 although the last row's is 2,000";
  EXPECT_TRUE(item("historyRangeSlider"));
  EXPECT_EQ(state->rangeLabel(), "00:00 – 01:00");
  state->setRange(1500.4, 2000.6);
  EXPECT_EQ(state->rangeLabel(), "00:02 – 00:02");
  state->setFilter(0);
  EXPECT_EQ(state->lines()->count(), 1) << "the row at 2,000 ms";
  state->resetRange();
  EXPECT_EQ(state->lines()->count(), 2);
  // No usage record: the rows' greatest time gives the minutes.
  EXPECT_EQ(state->usage(), "本场用量：1.0 分钟 · 流量约 2 MB");
}

TEST_F(HistoryPanelTest, OpenMeetingShowsLinesSegmentsAndUsage) {
  platform_.prefs.values.insert("usage." + QString::number(meeting_),
                                R"({"s":3600,"in":12345,"out":2000,"w":3700,"ch":1,"suspect":false,"t":1})");
  const qint64 segment = await(core_->createSegment(meeting_, "预算讨论", 6000));
  await(core_->saveSegmentSummary(segment, "- 缺口 **二十万**\n- 下周复核", 12001));
  HistoryPanelState* state = open();
  state->openListed(int(state->sessionList().size()) - 1);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));
  EXPECT_EQ(state->usage(), "本场用量：60 分钟 · 输入 1.2 万 Token · 输出 2000 Token · 流量 110 MB · 预估 ¥0.08");
  EXPECT_EQ(state->shotCount(), 2);
  ASSERT_EQ(state->segments().size(), 1);
  EXPECT_EQ(state->segments()[0].toMap().value("button").toString(), "更新摘要");
  EXPECT_EQ(state->segments()[0].toMap().value("span").toString(), "00:06 –");
  ASSERT_TRUE(waitUntil([&] { return item("historySegments") && !items("historyLineTile").isEmpty(); }));

  // The stored text as stored (prefixes visible) and the screenshot rows.
  HistoryLineModel* lines = state->lines();
  auto data = [&](int i, int role) { return lines->data(lines->index(i), role); };
  EXPECT_EQ(data(2, HistoryLineModel::ContentRole).toString(), "[分段] 预算讨论");
  EXPECT_EQ(data(4, HistoryLineModel::IsShotRole).toBool(), true);
  EXPECT_EQ(data(4, HistoryLineModel::ShotTextRole).toString(), "第三季度预算表");
  EXPECT_EQ(data(3, HistoryLineModel::SpeakerRole).toString(), "发言人 2");

  // A tap on a screenshot opens the viewer on every screenshot of the session; the gallery.
  state->openScreenshot("/home/alice/.local/share/Parlivo/screenshots/7/1700000005000.png");
  EXPECT_EQ(viewerIndex_, 1);
  EXPECT_EQ(viewerPaths_.size(), 2);
  state->showGallery();
  ASSERT_EQ(gallery_.size(), 2);
  EXPECT_EQ(gallery_[0].label, "00:12");
  EXPECT_TRUE(item("historyUsage"));
  screenshot("history-session-dark.png");
  ThemeFlag::setLight(true);
  screenshot("history-session-light.png");
}

TEST_F(HistoryPanelTest, AScreenshotRowShowsItsImage) {
  QImage image(640, 360, QImage::Format_RGB32);
  image.fill(QColor(0x3B, 0x6F, 0xE0));
  for (int y = 0; y < 360; y += 40) image.setPixelColor(320, y, Qt::white);
  const QString path = home_.path() + "/shot 1.png";
  ASSERT_TRUE(image.save(path));
  const qint64 id = seed(
      "截图演示", {{T::SelfSpeaker, 1000, 1000, "请看屏幕。", "", {}, {}},
                   {T::Others, 1'000'000'000, 2000, "[截图] " + path + "\n季度目标\n  一季度 120 万  ", "", {}, {}}});
  HistoryPanelState* state = open();
  state->openListed(0);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && state->openSession()->id == id && !state->loading(); }));
  ASSERT_TRUE(waitUntil([&] { return items("historyLineTile").size() == 2; }));
  QTest::qWait(200);  // the image loads asynchronously
  screenshot("history-session-screenshot.png");
  state->openScreenshot(path);
  EXPECT_EQ(viewerPath_, path);
  EXPECT_EQ(viewerPaths_, QStringList{path});
  EXPECT_EQ(viewerIndex_, 0);
  state->openScreenshot("/not/listed.png");
  EXPECT_EQ(viewerIndex_, 0) << "an unknown path opens the first";
}

TEST_F(HistoryPanelTest, CopyFileAndPush) {
  HistoryPanelState* state = open();
  state->openListed(int(state->sessionList().size()) - 1);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));

  state->copyText();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), state->_exportText());
  EXPECT_EQ(toasts_.takeLast(), "ok:已复制到剪贴板");

  // The save dialog gets a title, the Markdown filter and the suggested name; the file is the
  // Markdown export in UTF-8.
  const QString path = home_.path() + "/周会.md";
  platform_.dialogs.answers.push_back(path);
  await(state->_exportFile());
  EXPECT_EQ(platform_.dialogs.asked, QStringList{"周会 10_12-20260314-0930.md"});
  EXPECT_EQ(platform_.dialogs.titles, QStringList{"导出 Markdown 文件"});
  EXPECT_EQ(platform_.dialogs.askedFilters, QList<QStringList>{{"Markdown (*.md)"}});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), state->_exportMarkdown());
  EXPECT_EQ(toasts_.takeLast(), "ok:已保存");
  // Cancelling says nothing; a path that cannot be written fails with a toast.
  await(state->_exportFile());
  EXPECT_TRUE(toasts_.isEmpty());
  platform_.dialogs.answers.push_back(home_.path() + "/no/such/folder/x.md");
  await(state->_exportFile());
  EXPECT_EQ(toasts_.takeLast(), "fail:导出失败，请重试");

  // Push: no address, then a loopback webhook that takes it, then one that refuses it.
  await(state->_push());
  EXPECT_EQ(toasts_.takeLast(), "fail:还没有设置群机器人，请先在「设置」里填写地址");
  HttpTestServer hook;
  hook.answerOnce("POST", "/hook", ScriptedAnswer::json(200, R"({"errcode":0})"));
  hook.answerOnce("POST", "/hook", ScriptedAnswer::json(500, R"({"errcode":1})"));
  saveWebhook(platform_.prefs, hook.baseUrl() + "/hook");
  await(state->_push());
  EXPECT_EQ(toasts_.takeLast(), "ok:已发送到群聊");
  ASSERT_EQ(hook.requests().size(), 1);
  EXPECT_TRUE(QString::fromUtf8(hook.requests()[0].body).contains("## 发言人 2"));
  await(state->_push());
  EXPECT_EQ(toasts_.takeLast(), "fail:发送失败，请检查群机器人地址");
}

TEST_F(HistoryPanelTest, RenameAndDeleteThroughTheirDialogs) {
  HistoryPanelState* state = open();
  const int last = int(state->sessionList().size()) - 1;
  state->openListed(last);
  ASSERT_TRUE(waitUntil([&] { return state->sessionOpen() && !state->loading(); }));

  // A tap on the header title opens the rename prompt filled with the title.
  auto renamed = state->_rename(*state->openSession());
  ASSERT_TRUE(waitUntil([&] { return item("historyRenameField") != nullptr; }));
  EXPECT_EQ(item("historyRenameField")->property("text").toString(), "周会 10/12");
  screenshot("history-rename-dialog.png");
  item("historyRenameField")->setProperty("text", "  周会（定稿） ");
  QMetaObject::invokeMethod(item("historyRenameDialog"), "confirm");
  await(std::move(renamed));
  EXPECT_EQ(state->openTitle(), "周会（定稿）") << "the header shows the listed title";
  EXPECT_EQ(listed(meeting_).title, "周会（定稿）");

  // A blank title changes nothing.
  auto blank = state->_rename(*state->openSession());
  ASSERT_TRUE(waitUntil([&] { return item("historyRenameField") != nullptr; }));
  item("historyRenameField")->setProperty("text", "   ");
  QMetaObject::invokeMethod(item("historyRenameDialog"), "confirm");
  await(std::move(blank));
  EXPECT_EQ(listed(meeting_).title, "周会（定稿）");

  // Deleting the open session: a tap outside first (nothing), then the confirmation.
  const SessionInfo open = *state->openSession();
  auto kept = state->_deleteSession(open);
  ASSERT_TRUE(waitUntil([&] { return item("historyDeleteDialog") != nullptr; }));
  QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(5, 5));
  await(std::move(kept));
  EXPECT_EQ(await(core_->listSessions(200)).size(), 3);

  auto removed = state->_deleteSession(open);
  ASSERT_TRUE(waitUntil([&] { return item("historyDeleteConfirm") != nullptr; }));
  screenshot("history-delete-dialog.png");
  QMetaObject::invokeMethod(item("historyDeleteConfirm"), "clicked");
  await(std::move(removed));
  EXPECT_FALSE(state->sessionOpen());
  EXPECT_EQ(state->notice(), "已删除");
  EXPECT_EQ(state->sessionList().size(), 2);
  EXPECT_TRUE(item("historyNotice"));
}

TEST_F(HistoryPanelTest, ClosingEndsPendingSteps) {
  HistoryPanelState* state = open();
  state->search("预算");
  state->close();
  EXPECT_TRUE(closed_);
  clock_.advance(400ms);
  EXPECT_FALSE(state->searching()) << "the debounce was cancelled";
  delete panel_;
  panel_ = nullptr;
  FakeClock::settle();
}

// A store that cannot be opened lists no session, as an empty history does: the panel says which
// it is where the list would be, and leaves the damaged file as it is.
using HistoryStoreTest = PanelFixture;

TEST_F(HistoryStoreTest, AStoreThatCannotBeOpenedIsSaidWhereTheListWouldBe) {
  ASSERT_TRUE(QDir().mkpath(home_.dataDir()));
  const QString db = home_.dataDir() + QStringLiteral("/orvelle.db");
  const QByteArray damaged = QByteArray("SQLite format 3").append(4000, '\x5a');
  {
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
  }
  HistoryPanelState* state = open();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->storeUnavailable());
  EXPECT_EQ(root()->property("bodyMode").toString(), "noStore");
  QQuickItem* note = item("historyBodyNote");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->property("text").toString(), QStringLiteral("会议记录数据库无法打开，历史记录暂时无法显示"));
  EXPECT_FALSE(note->property("truncated").toBool());
  screenshot("history-store-unavailable-dark.png");
  ThemeFlag::setLight(true);
  screenshot("history-store-unavailable-light.png");
  QFile f(db);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), damaged);
}

}  // namespace
}  // namespace parlivo::testing
