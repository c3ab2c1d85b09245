// The caption feed's speaker turns: grouping by channel, speaker and script, the stand-alone
// kinds, partials, long turns, names, the AI filter, and the incremental updates of the list.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimeZone>

#include "feed/turn_grouping.h"
#include "feed_fixture.h"

namespace parlivo::testing {
namespace {

using feed::scriptOf;
using feed::timeText;

// The script is the class with the most characters in the text. Digits, blanks and punctuation
// count for no class, so "2024, 3.5%" ends as "other", just as the empty text does. Kana share
// class 1 with Chinese characters, so a line that mixes the two counts as one script.
TEST(TurnTexts, DominantScript) {
  struct Case {
    const char* text;
    const char* script;
  };
  const Case cases[] = {
      {"大家好，今天开会", "1"},
      {"ぜひ", "1"},
      {"안녕하세요", "2"},
      {"Hello, team!", "3"},
      {"Привет", "4"},
      {"مرحبا", "5"},
      {"สวัสดี", "6"},
      {"नमस्ते", "7"},
      {"Γειά σου", "8"},
      {"2024, 3.5%", "other"},
      {"", "other"},
      {"OK 好的", "3"},             // two Latin letters against two CJK: the first class wins the tie
      {"我们用 Zoom 开会吧", "1"},  // 6 CJK against 4 Latin
      {"𠀋𠀋", "other"},            // surrogate pairs outside the table's ranges
      {"𠀋𠀋 ab", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.script)) << c.text;
}

// The entry's fields decide the form of the time: with createdAt set it is a time of day, without
// it endMs is shown as minutes and seconds.
TEST(TurnTexts, TimeOfLiveAndStoredLines) {
  TranscriptEntry live;
  // The moment is built from local time because the text is local too, so the expectation holds in
  // any time zone. The 59 seconds are dropped, not rounded up to 09:06.
  live.createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 5, 59)).toMSecsSinceEpoch();
  EXPECT_EQ(timeText(live), QStringLiteral("09:05"));
  struct Case {
    qint64 endMs;
    const char* text;
  };
  // The seconds are rounded to the nearest: 61'500 ms is 61.5 s and gives 62 s, "01:02", while
  // 59'499 ms stays at 59 s. Minutes are not carried into hours: 7'503 s is 125 * 60 + 3, hence
  // "125:03".
  const Case stored[] = {{0, "00:00"}, {65'000, "01:05"}, {61'500, "01:02"}, {7'503'000, "125:03"}, {59'499, "00:59"}};
  for (const Case& c : stored) {
    TranscriptEntry e;
    e.endMs = c.endMs;
    EXPECT_EQ(timeText(e), QString::fromUtf8(c.text)) << c.endMs;
  }
}

// A single line has a wording of its own without a number; for more lines the count is put into
// the text.
TEST(TurnTexts, DeleteQuestion) {
  EXPECT_EQ(feed::deleteMessage(1), QStringLiteral("将从会议记录中删除这条转写（含数据库记录）。"));
  EXPECT_EQ(feed::deleteMessage(3), QStringLiteral("将删除这一段共 3 条转写（含数据库记录）。"));
}

// The subclass adds nothing but a suite name and a type that the steps of the table below can take
// as their argument.
class TurnModelTest : public FeedFixture {};

TEST_F(TurnModelTest, GroupsByChannelSpeakerAndScript) {
  struct Case {
    const char* name;
    std::vector<std::function<void(TurnModelTest&)>> steps;
    QStringList rows;  // "id|label|entries"
  };
  // Builds a step to be run later, hiding the fixture's helper of the same name inside this test.
  // The captures are copies because the step outlives this call; the copied pointers stay valid
  // since they point to string literals.
  auto say = [](SpeakerTag tag, const char* text, const char* label = "") {
    return [=](TurnModelTest& t) { t.say(tag, text, label); };
  };
  const Case cases[] = {
      {"two Chinese lines, then Latin, then digits, then a screenshot",
       {say(kOthers, "大家好今天开会", "spk-1"), say(kOthers, "我们先看一下进度", "spk-1"),
        say(kOthers, "Let us begin with the roadmap", "spk-1"), say(kOthers, "2024 1234 5678", "spk-1"),
        [](TurnModelTest& t) { t.tc.addScreenshot("/tmp/shot-1.png", "屏幕上的字", 9000); }},
       {"others:1000|说话人 A|2", "others:3000|说话人 A|1", "others:4000|说话人 A|1", "others:1000000000|截图|1"}},
      {"another speaker, another channel",
       {say(kOthers, "第一位在说话", "spk-1"), say(kOthers, "第二位接着说", "spk-2"), say(kSelf, "我自己也说一句"),
        say(kSelf, "然后再补充一句")},
       {"others:1000|说话人 A|1", "others:2000|说话人 B|1", "selfSpeaker:1000|我|2"}},
      {"stand-alone kinds, each alone even after its own kind",
       {[](TurnModelTest& t) { t.tc.addManualNote("第一条笔记"); },
        [](TurnModelTest& t) { t.tc.addManualNote("第二条笔记"); },
        [](TurnModelTest& t) { t.tc.addSegmentMarker("第二阶段"); },
        [](TurnModelTest& t) { t.tc.addAiPending("总结一下"); }, say(kOthers, "会议继续进行", "spk-1")},
       {"others:1000000000|补充|1", "others:1000000001|补充|1", "others:1000000002|分段|1", "others:1000000003|提问|1",
        "others:1000000004|回复|1", "others:1000|说话人 A|1"}},
      {"partials: the self partial before the others partial, each joining its turn",
       {say(kOthers, "对方说了一句话", "spk-1"), [](TurnModelTest& t) { t.partial(kOthers, "对方还在继续说"); },
        [](TurnModelTest& t) { t.partial(kSelf, "我这边也在说"); }},
       {"others:1000|说话人 A|1", "selfSpeaker:-1|我|1", "others:-1|未知说话人|1"}},
      {"a partial of the same speaker and script joins the last turn",
       {say(kSelf, "我先说第一句"), [](TurnModelTest& t) { t.partial(kSelf, "接着说第二句"); }},
       {"selfSpeaker:1000|我|2"}},
      {"a partial in another script starts its own turn",
       {say(kSelf, "我先说第一句"), [](TurnModelTest& t) { t.partial(kSelf, "and then English"); }},
       {"selfSpeaker:1000|我|1", "selfSpeaker:-1|我|1"}},
  };
  // The transcript is reset before each case so that the ids start over: the second case expects
  // others:1000 again after the first one reached others:4000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tc.reset();
    speakers.beginSession();
    for (const auto& step : c.steps) step(*this);
    // The model is made after the steps, so this checks the grouping of a transcript that is
    // already there. Most tests below make the model first and check how it follows changes.
    FeedTurnModel model(&tc, &speakers);
    EXPECT_EQ(rowsOf(model), c.rows);
  }
}

// A turn becomes long by its number of lines or by its length: the fourth line tips it over,
// however short the lines are. A long turn that is not live starts clipped and offers the toggle.
TEST_F(TurnModelTest, LongTurnsAreClippedUntilExpanded) {
  FeedTurnModel model(&tc, &speakers);
  for (const char* text : {"第一句话", "第二句话", "第三句话"}) say(kSelf, text);
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex row = model.index(0);
  EXPECT_FALSE(model.data(row, FeedTurnModel::LongRole).toBool()) << "three short lines are not long";
  say(kSelf, "第四句话");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(model.data(row, FeedTurnModel::LongRole).toBool());
  EXPECT_TRUE(model.data(row, FeedTurnModel::ClippedRole).toBool());
  EXPECT_TRUE(model.data(row, FeedTurnModel::ShowToggleRole).toBool());
  // The turn is named by its id, not by its row, since rows can shift while the id stays with the
  // turn's first entry.
  model.toggleExpanded(model.data(row, FeedTurnModel::TurnIdRole).toString());
  EXPECT_FALSE(model.data(row, FeedTurnModel::ClippedRole).toBool());
  EXPECT_TRUE(model.data(row, FeedTurnModel::ExpandedRole).toBool());

  // More than 220 UTF-16 units in one line is long too.
  tc.reset();
  // 221 letters and the inserted blank make 222 units, just above the limit, in a turn of one
  // line, so the number of lines can't be what makes it long.
  say(kOthers, std::string(221, 'a').insert(100, " "), "spk-1");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(model.data(model.index(0), FeedTurnModel::LongRole).toBool());
}

// The same four lines as finals are clipped in the test above. Here the turn passes the limit
// while its last line is still a partial, and it must not collapse under the reader when that line
// becomes final.
TEST_F(TurnModelTest, ATurnThatGrewLongWhileLiveStaysExpanded) {
  FeedTurnModel model(&tc, &speakers);
  for (const char* text : {"第一句话", "第二句话", "第三句话"}) say(kSelf, text);
  // Three finals and the partial make four entries, enough for a long turn, but a live turn is
  // neither clipped nor given a toggle.
  partial(kSelf, "第四句还在说");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_FALSE(model.data(model.index(0), FeedTurnModel::ShowToggleRole).toBool()) << "no toggle while live";
  EXPECT_FALSE(model.data(model.index(0), FeedTurnModel::ClippedRole).toBool());
  say(kSelf, "第四句还在说完了");
  ASSERT_EQ(model.rowCount(), 1);
  // Four and not five: the final takes the place of the partial instead of being added after it.
  EXPECT_EQ(model.turnAt(0).entries.size(), 4u);
  EXPECT_FALSE(model.data(model.index(0), FeedTurnModel::ClippedRole).toBool());
  EXPECT_TRUE(model.data(model.index(0), FeedTurnModel::ExpandedRole).toBool());
}

TEST_F(TurnModelTest, APartialOnlyTurn) {
  FeedTurnModel model(&tc, &speakers);
  partial(kOthers, "还没说完");
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex row = model.index(0);
  // The expected time comes from the fake clock, which the transcript runs on, not from the clock
  // of the machine.
  EXPECT_EQ(model.data(row, FeedTurnModel::TimeTextRole).toString(),
            QDateTime::fromMSecsSinceEpoch(clock.nowEpochMs()).toLocalTime().toString(QStringLiteral("HH:mm")))
      << "the time of day the partial appeared";
  EXPECT_TRUE(model.data(row, FeedTurnModel::LiveRole).toBool());
  // The caret stands after the last of the partial's four characters.
  EXPECT_EQ(model.data(row, FeedTurnModel::CaretPositionRole).toInt(), 4);
  EXPECT_TRUE(model.data(row, FeedTurnModel::BodyHtmlRole).toString().contains(QStringLiteral("还没说完")));
  EXPECT_FALSE(model.data(row, FeedTurnModel::BodyHtmlRole).toString().contains(QStringLiteral("edit:")))
      << "a partial has no pencil";
  // A partial with only a translation is shown; its script "other" keeps it apart.
  tc.clearPartial(kOthers);
  say(kOthers, "大家好", "spk-1");
  // With "partial" true the translation does not go to the final line above but opens a live entry
  // that has no original text. An empty text has the script "other", while the final is of script
  // 1.
  const json translated = {{"header", {{"name", "ResultTranslated"}}},
                           {"payload", {{"translate_result", {{{"text", "Hello"}, {"partial", true}}}}}}};
  tc.handle(QString::fromStdString(translated.dump()), kOthers);
  EXPECT_EQ(rowsOf(model), (QStringList{"others:1000|说话人 A|1", "others:-1|未知说话人|1"}));
}

TEST_F(TurnModelTest, TextsAreEscapedInTheBody) {
  FeedTurnModel model(&tc, &speakers);
  // The body is rich text, so a spoken "<" has to arrive as an entity; otherwise the words would
  // be read as markup and vanish from the tile.
  plain(kOthers, QStringLiteral("<b>not bold</b> & more"));
  const QString html = model.data(model.index(0), FeedTurnModel::BodyHtmlRole).toString();
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; more"))) << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"edit:0\""))) << "a final line has its pencil";
}

TEST_F(TurnModelTest, NamesLearntFromLiveLinesOnly) {
  // A line without a name of its own is shown under the name another live line with the same
  // speaker id carried.
  say(kOthers, "第一句没有名字", "spk-7");
  // The change of language matters: it puts the two lines into separate turns, so the first row
  // can get its name only through the shared speaker id.
  say(kOthers, "Second line is English", "spk-7");
  tc.renameEntries({tc.entries().back()}, QStringLiteral("王经理"));
  FeedTurnModel model(&tc, &speakers);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.turnAt(0).speaker->label(), QStringLiteral("王经理"));
  EXPECT_EQ(tc.labelNames().value(QStringLiteral("spk-7")), QStringLiteral("王经理"));

  // Lines from history teach none.
  HistoryRow named;
  named.source = kOthers;
  named.sentenceIndex = 1000;
  named.original = QStringLiteral("历史里的一句");
  named.speakerId = QStringLiteral("spk-9");
  named.localLabel = QStringLiteral("spk-9");
  named.speakerName = QStringLiteral("历史名字");
  // The copy keeps the speaker id spk-9 and differs in number, text and the lack of a name. Its
  // English text again gives it a turn of its own.
  HistoryRow unnamed = named;
  unnamed.sentenceIndex = 2000;
  unnamed.original = QStringLiteral("History line without a name");
  unnamed.speakerName.reset();
  tc.loadHistory({named, unnamed});
  speakers.beginSession();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.turnAt(0).speaker->label(), QStringLiteral("历史名字"));
  EXPECT_FALSE(tc.labelNames().contains(QStringLiteral("spk-9"))) << "learnt nothing from history";
}

// The filter is a lasting state of the list, not a selection made once: it goes on applying to
// entries that arrive, change or go while it is set.
TEST_F(TurnModelTest, TheAiFilterKeepsOnlyAiTurns) {
  FeedTurnModel model(&tc, &speakers);
  say(kOthers, "普通的一句话", "spk-1");
  EXPECT_FALSE(model.hasAi());
  // One call adds two entries, the question and its pending reply, and returns the reply, which is
  // filled in further down.
  EntryRef answer = tc.addAiPending(QStringLiteral("总结一下"));
  say(kOthers, "又一句普通的话", "spk-1");
  EXPECT_TRUE(model.hasAi());
  model.setAiOnly(true);
  EXPECT_EQ(rowsOf(model), (QStringList{"others:1000000000|提问|1", "others:1000000001|回复|1"}));
  // New turns of any kind keep the filter: speech stays out, AI comes in.
  say(kOthers, "第三句普通的话", "spk-1");
  EXPECT_EQ(model.rowCount(), 2);
  tc.resolveAiAnswer(answer, QStringLiteral("**要点**：进度正常"));
  EXPECT_EQ(model.data(model.index(1), FeedTurnModel::AnswerTextRole).toString(), QStringLiteral("**要点**：进度正常"));
  // Entry 0 is the first spoken line, so entry 1 is the question; with the reply gone too, no AI
  // entry is left and the filtered list is empty although speech remains.
  tc.removeEntries({tc.entries()[1], answer});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.hasAi());
  tc.addAiPending(QStringLiteral("再问一次"));
  EXPECT_EQ(model.rowCount(), 2) << "back with the next AI entry, still filtered";
  EXPECT_TRUE(model.aiOnly());
}

TEST_F(TurnModelTest, CopyText) {
  FeedTurnModel model(&tc, &speakers);
  model.setMarkdownToPlain([](const QString& md) { return QString(md).remove(QStringLiteral("**")); });
  say(kOthers, "第一句", "spk-1");
  const json translated = {{"header", {{"name", "ResultTranslated"}}},
                           {"payload", {{"translate_result", {{{"text", "First"}, {"partial", false}}}}}}};
  // Sent before the second line is spoken, so the translation belongs to the first line and is
  // copied directly below it.
  tc.handle(QString::fromStdString(translated.dump()), kOthers);
  say(kOthers, "第二句", "spk-1");
  EXPECT_EQ(model.copyTextOf(0), QStringLiteral("第一句\nFirst\n第二句"));
  EntryRef answer = tc.addAiPending(QString());
  tc.resolveAiAnswer(answer, QStringLiteral("  **加粗**的回答  "));
  EXPECT_EQ(model.copyTextOf(model.rowCount() - 1), QStringLiteral("加粗的回答"));
  // A line of blanks is skipped with its translation.
  tc.addManualNote(QStringLiteral("x"));
  EntryRef note = tc.entries().back();
  note->text = QStringLiteral("   ");
  note->translation = QStringLiteral("ignored");
  // The entry is shared and was edited in place, so the transcript has to be told of the change
  // explicitly.
  tc.entryChanged(note);
  EXPECT_EQ(model.copyTextOf(model.rowCount() - 1), QString());
}

TEST_F(TurnModelTest, DeletingAThreeLineTurn) {
  FeedTurnModel model(&tc, &speakers);
  for (const char* text : {"第一句话", "第二句话", "第三句话"}) say(kSelf, text);
  say(kOthers, "对方说话", "spk-1");
  ASSERT_EQ(model.rowCount(), 2);
  // Work left over from speaking the lines is let finish before the calls are cleared, so that the
  // count at the end holds only what the deletion causes.
  FakeClock::settle();
  binding->clearCalls();
  // The entries are copied out first, because the removal changes the model's turns while the list
  // is in use.
  QList<EntryRef> turn(model.turnAt(0).entries.begin(), model.turnAt(0).entries.end());
  tc.removeEntries(turn);
  EXPECT_EQ(rowsOf(model), (QStringList{"others:1000|说话人 A|1"}));
  FakeClock::settle();
  // Storage is called once for each line of the turn, not once for the turn.
  EXPECT_EQ(binding->count(QStringLiteral("api::storage::delete_transcript")), 3);
}

// --- incremental updates

class Signals {
 public:
  // Writes the model's signals as text in the order they come, with first and last row inclusive.
  // The connections capture this object and have no receiver that would end them, so the model
  // must not change once the recorder is gone.
  explicit Signals(QAbstractItemModel* m) {
    QObject::connect(m, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int a, int b) { log << QStringLiteral("insert %1-%2").arg(a).arg(b); });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int a, int b) { log << QStringLiteral("remove %1-%2").arg(a).arg(b); });
    QObject::connect(m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      log << QStringLiteral("change %1-%2").arg(a.row()).arg(b.row());
    });
    QObject::connect(m, &QAbstractItemModel::modelReset, [this] { log << QStringLiteral("reset"); });
  }
  // Hands out the log and leaves it empty, so each check sees just the signals since the one
  // before.
  QStringList take() { return std::exchange(log, {}); }
  QStringList log;
};

// Sentences that neither repeat nor echo one another.
const char* const kLines[] = {
    "今天我们先过一下预算", "市场部下周提交方案", "服务器迁移已经完成", "客户反馈总体满意", "招聘计划需要再议",
    "第三季度目标不变",     "请把会议纪要发我",   "测试环境周五上线",   "这个问题线下再聊", "散会谢谢大家",
    "新版界面下月发布",     "财务报表明天交",     "出差申请已经批了",   "培训安排在周三",   "供应商报价偏高",
    "年会场地还没定",       "合同条款需要法务看", "数据备份每天一次",   "用户增长略有放缓", "明早九点再碰头",
};

TEST_F(TurnModelTest, ANewLineTouchesOnlyItsRows) {
  // The channels alternate, so no line joins the one before it and 20 lines give 20 turns. The
  // last, row 19, belongs to the self channel.
  for (int i = 0; i < 20; ++i) say(i % 2 ? kSelf : kOthers, kLines[i], "spk-1");
  FeedTurnModel model(&tc, &speakers);
  ASSERT_EQ(model.rowCount(), 20);
  Signals spy(&model);

  say(kSelf, "我继续说下去，又一句");  // joins the last turn (selfSpeaker)
  EXPECT_EQ(spy.take(), QStringList{"change 19-19"});
  say(kOthers, "对方开口说了一句", "spk-1");  // a new turn
  EXPECT_EQ(spy.take(), QStringList{"insert 20-20"});
  partial(kOthers, "对方还在");  // no label: another speaker, a turn of its own
  EXPECT_EQ(spy.take(), QStringList{"insert 21-21"});
  partial(kOthers, "对方还在继续");
  EXPECT_EQ(spy.take(), QStringList{"change 21-21"});
  say(kOthers, "对方还在继续说完了");  // the partial becomes a final of that speaker
  EXPECT_EQ(spy.take(), QStringList{"change 21-21"});
  // The others channel had ten lines at the start and one more since, so this final is its twelfth
  // and the row's id changes from -1 to 12000 without the row being replaced.
  EXPECT_EQ(model.turnAt(21).id, QStringLiteral("others:12000"));
  // A translation of an older line changes that line's turn only.
  const json translated = {{"header", {{"name", "ResultTranslated"}}},
                           {"payload", {{"translate_result", {{{"text", "Translated"}, {"partial", false}}}}}}};
  tc.handle(QString::fromStdString(translated.dump()), kOthers);
  // Which row changes is left open; what counts is that a single signal is sent.
  const QStringList changes = spy.take();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_TRUE(changes[0].startsWith(QStringLiteral("change"))) << changes[0].toStdString();
  // A removal in the middle: the rows from there on, never a reset.
  tc.removeEntries({tc.entries()[5]});
  const QStringList removal = spy.take();
  EXPECT_FALSE(removal.contains(QStringLiteral("reset")));
  EXPECT_TRUE(removal.contains(QStringLiteral("remove 21-21")) || removal.contains(QStringLiteral("remove 20-21")))
      << removal.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(model.updates() > 0, true);
}

TEST_F(TurnModelTest, HeldChangesWaitForTheRelease) {
  FeedTurnModel model(&tc, &speakers);
  say(kOthers, "第一句", "spk-1");
  // While held, the transcript goes on but the rows stay as they are; the release applies
  // everything that waited at once, before setHeld returns.
  model.setHeld(true);
  say(kOthers, "Second in English", "spk-1");
  partial(kSelf, "我在说");
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(model.hasPending());
  model.setHeld(false);
  EXPECT_EQ(rowsOf(model), (QStringList{"others:1000|说话人 A|1", "others:2000|说话人 A|1", "selfSpeaker:-1|我|1"}));
}

TEST_F(TurnModelTest, ANameArrivingLaterRelabelsEarlierRows) {
  FeedTurnModel model(&tc, &speakers);
  say(kOthers, "一句没有名字的话", "spk-3");
  // This line keeps the two spk-3 lines in separate turns, so row 0 can change only because of the
  // name, not because a line joined it.
  say(kOthers, "An English line in between", "spk-4");
  Signals spy(&model);
  say(kOthers, "带名字的一句话", "spk-3");
  tc.renameEntries({tc.entries().back()}, QStringLiteral("李总"));
  EXPECT_EQ(model.turnAt(0).speaker->label(), QStringLiteral("李总"));
  // The log also holds the signals of the new line itself, so the check looks for the change of
  // row 0 among them.
  EXPECT_TRUE(spy.log.contains(QStringLiteral("change 0-0"))) << spy.log.join(QLatin1Char(',')).toStdString();
}

// The incremental list always equals the grouping done from scratch, whatever happens to the
// transcript and the registry.
TEST_F(TurnModelTest, IncrementalEqualsAFullRebuild) {
  const char* const chinese[] = {"我们讨论一下预算", "这个方案可以", "下周再确认", "客户很满意", "先这样安排"};
  const char* const latin[] = {"Let us move on", "Sounds good to me", "Next item please"};
  // Turns of the model and freshly built groups are different types; both are brought to the same
  // text of id, number of entries and speaker label, which is all that is compared.
  auto describe = [](const QString& id, size_t n, const SpeakerInfo& s) {
    return id + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') + s.label();
  };
  // The seeds are fixed, and the trace and the step number in the message tell where a run went
  // wrong.
  for (quint32 seed : {20260314u, 7u, 4242u}) {
    SCOPED_TRACE(seed);
    tc.reset();
    speakers.beginSession();
    FeedTurnModel model(&tc, &speakers);
    QRandomGenerator rng(seed);
    for (int step = 0; step < 400; ++step) {
      const SpeakerTag tag = rng.bounded(3) == 0 ? kSelf : kOthers;
      const std::string label = "spk-" + std::to_string(rng.bounded(3));
      std::string text = rng.bounded(3) == 0 ? latin[rng.bounded(3)] : chinese[rng.bounded(5)];
      // The step number keeps every text distinct, and digits do not count towards the script, so
      // the line stays Chinese or Latin.
      text += " " + std::to_string(step);
      const auto& entries = tc.entries();
      // Needs at least one entry, so the cases that use it check for an empty transcript first.
      auto anyEntry = [&] { return entries[rng.bounded(int(entries.size()))]; };
      // Nine of the 14 values are special actions; the other five speak a line, so the transcript
      // tends to grow while it is being disturbed.
      switch (rng.bounded(14)) {
        case 0:
          partial(tag, text);
          break;
        case 1:
          tc.clearPartial(tag);
          break;
        case 2:
          tc.addManualNote(QString::fromStdString(text));
          break;
        case 3:
          if (!entries.empty()) tc.removeEntries({anyEntry()});
          break;
        case 4:
          tc.addScreenshot(QStringLiteral("/tmp/x.png"), QString(), 0);
          break;
        case 5:
          if (!entries.empty()) tc.renameEntries({anyEntry()}, QStringLiteral("名字%1").arg(rng.bounded(3)));
          break;
        case 6:
          model.setHeld(true);
          break;
        case 7:
          model.setHeld(false);
          break;
        case 8:
          speakers.rename(QStringLiteral("s%1").arg(rng.bounded(3) + 1), QStringLiteral("改名%1").arg(rng.bounded(2)));
          break;
        default:
          say(tag, text, tag == kOthers ? label : "");
      }
      // Held rows lag behind the transcript on purpose, so they are not compared. The first
      // comparison after a release then covers all the changes that piled up.
      if (model.held()) continue;
      const std::vector<feed::TurnGroup> full = feed::buildGroups(tc, speakers);
      QStringList got, want;
      for (const auto& t : model.rows()) got << describe(t->id, t->entries.size(), *t->speaker);
      for (const auto& t : full) want << describe(feed::turnId(t), t.entries.size(), *t.speaker);
      ASSERT_EQ(got, want) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace parlivo::testing
