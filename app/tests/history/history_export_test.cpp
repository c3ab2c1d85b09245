// The two export layouts, byte for byte, of a session read back from a real store; the lines
// handed to the language model never carry a screenshot's path.
#include <gtest/gtest.h>

#include "history/history_rows.h"
#include "history/history_text.h"
#include "history_fixture.h"

namespace parlivo::testing {
namespace {

class ExportTest : public StoreFixture {
 protected:
  void SetUp() override {
    const qint64 id = seed("周会 10/12", weeklyMeeting());
    rows_ = await(core_->sessionTranscripts(id));
    // A fatal failure in SetUp keeps the test body from running, so the layouts are compared only
    // over a complete set of rows.
    ASSERT_EQ(rows_.size(), 9);
    open_ = listed(id);
    EXPECT_EQ(open_.count, 9);
    // Seeding stamps the session with the time of the run; a fixed local time makes the date line
    // of the Markdown repeatable.
    open_.startedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 30)).toMSecsSinceEpoch();
  }

  QList<HistoryRow> rows_;
  SessionInfo open_;
};

TEST_F(ExportTest, MarkdownByteForByte) {
  // Consecutive rows of one speaker share a heading, while 截图 gets a new one after other rows
  // intervene. Times round to the nearest second: 4,800 ms reads 00:05 and 9,500 ms reads 00:10.
  // The segment marker becomes a rule and a bold title without its translation, yet counts among
  // the 9.
  const char* expected =
      "# 周会 10/12\n"
      "\n"
      "- 时间：2026-03-14 09:30\n"
      "- 共 9 句\n"
      "\n"
      "\n"
      "## 我\n"
      "\n"
      "[00:01] 大家好，我们开始吧。\n"
      "\n"
      "[00:05] 先看预算。\n"
      "\n"
      "---\n"
      "\n"
      "**预算讨论**\n"
      "\n"
      "\n"
      "## 发言人 2\n"
      "\n"
      "[00:10] 预算还差二十万。\n"
      "\n"
      "> We are 200k short.\n"
      "\n"
      "\n"
      "## 截图\n"
      "\n"
      "[00:12] （截图）第三季度预算表\n"
      "\n"
      "\n"
      "## 笔记\n"
      "\n"
      "[00:15] 会后发纪要\n"
      "\n"
      "\n"
      "## 提问\n"
      "\n"
      "[01:05] 预算是多少？\n"
      "\n"
      "\n"
      "## AI\n"
      "\n"
      "[01:05] 预算缺口为 **二十万**。\n"
      "\n"
      "\n"
      "## 截图\n"
      "\n"
      "[01:10] （截图）\n"
      "\n";
  EXPECT_EQ(history::_exportMarkdown(open_, rows_).toStdString(), expected);
}

TEST_F(ExportTest, PlainTextByteForByte) {
  // Unlike Markdown, each row repeats its speaker, there is no date line, and a screenshot without
  // text leaves only its heading line, with no placeholder.
  const char* expected =
      "周会 10/12\n"
      "共 9 句\n"
      "\n"
      "[00:01] 我\n"
      "大家好，我们开始吧。\n"
      "\n"
      "[00:05] 我\n"
      "先看预算。\n"
      "\n"
      "\n"
      "—— 预算讨论 ——\n"
      "\n"
      "[00:10] 发言人 2\n"
      "预算还差二十万。\n"
      "We are 200k short.\n"
      "\n"
      "[00:12] 截图\n"
      "（截图）第三季度预算表\n"
      "\n"
      "[00:15] 笔记\n"
      "会后发纪要\n"
      "\n"
      "[01:05] 提问\n"
      "预算是多少？\n"
      "\n"
      "[01:05] AI\n"
      "预算缺口为 **二十万**。\n"
      "\n"
      "[01:10] 截图\n"
      "\n";
  EXPECT_EQ(history::_exportText(open_, rows_).toStdString(), expected);
}

// With no session the title falls back to 会议记录 and the Markdown date line is left out.
TEST_F(ExportTest, WithoutAnOpenSession) {
  const QString md = history::_exportMarkdown(std::nullopt, {});
  EXPECT_EQ(md.toStdString(), "# 会议记录\n\n- 共 0 句\n\n");
  EXPECT_EQ(history::_exportText(std::nullopt, {}).toStdString(), "会议记录\n共 0 句\n\n");
}

TEST_F(ExportTest, TheLanguageModelNeverSeesAScreenshotPath) {
  const QStringList lines = history::_transcriptLines(rows_);
  // Nine rows give seven lines: the segment marker and the screenshot without text are dropped.
  // Notes, questions and answers keep their stored prefixes, and a translation follows after a
  // slash.
  EXPECT_EQ(lines, (QStringList{
                       "我: 大家好，我们开始吧。",
                       "我: 先看预算。",
                       "发言人 2: 预算还差二十万。 / We are 200k short.",
                       "截图: （截图）第三季度预算表",
                       "笔记: [笔记] 会后发纪要",
                       "提问: [提问] 预算是多少？",
                       "AI: [AI] 预算缺口为 **二十万**。",
                   }));
  for (const QString& line : lines) EXPECT_FALSE(line.contains("/home/alice")) << line.toStdString();

  // The segment texts of both summaries are written the same way.
  SegmentInfo whole;
  // Only the title is set, so there is no summary to stand in for the rows and the lines
  // themselves are returned.
  whole.title = "全部";
  const QStringList segmentLines = history::_segmentSummaryLines({whole}, rows_);
  // This form leaves out translations, notes, questions and answers, but keeps the screenshot
  // without text as a bare placeholder.
  EXPECT_EQ(segmentLines, (QStringList{"我: 大家好，我们开始吧。", "我: 先看预算。", "发言人 2: 预算还差二十万。",
                                       "截图: （截图）第三季度预算表", "截图: （截图）"}));
  const QString newText = history::_segmentNewText(rows_);
  EXPECT_FALSE(newText.contains("/home/alice"));
  // Here the note is kept, with its label but without the stored prefix, unlike in the transcript
  // lines above.
  EXPECT_TRUE(newText.contains("截图: （截图）第三季度预算表\n笔记: 会后发纪要"));
}

}  // namespace
}  // namespace parlivo::testing
