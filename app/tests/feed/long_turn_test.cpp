// One speaker talking for a long time: the turn list keeps one object per shown turn however
// often the turn grows, and the tile's body written line by line always equals the body
// written whole, touches only the lines that changed, and holds only what a clipped window
// shows until the turn is expanded.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <random>

#include "feed/turn_body_text.h"
#include "feed_fixture.h"

namespace parlivo::testing {
namespace {

// Sentences of common characters that never look like one another (no duplicate is dropped).
QString sentence(int n, int chars = 18) {
  static const QString kPool = QStringLiteral(
      "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定"
      "行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其"
      "些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意");
  std::mt19937 rng(quint32(n) * 2654435761u + 1);
  QString s;
  for (int i = 0; i < chars; ++i) s += kPool[qsizetype(rng() % quint32(kPool.size()))];
  return s + QStringLiteral("。");
}

class LongTurnTest : public FeedFixture {
 public:
  // Qwen's "result-generated": a partial while the end time is 0, else a final.
  void qwen(const QString& text, qint64 endMs) {
    clock.advance(Millis(1000));
    const json line = {
        {"header", {{"event", "result-generated"}}},
        {"payload",
         {{"output", {{"sentence", {{"text", text.toStdString()}, {"begin_time", 0}, {"end_time", endMs}}}}}}}};
    tc.handle(QString::fromStdString(line.dump()), kOthers);
  }
  // A Tingwu partial of the speaker "spk-1".
  void partialOfSpeaker(const std::string& text) {
    const json line = {{"header", {{"name", "TranscriptionResultChanged"}}},
                       {"payload", {{"result", text}, {"speaker_id", "spk-1"}}}};
    tc.handle(QString::fromStdString(line.dump()), kOthers);
  }
  void translate(const std::string& text, bool partial) {
    const json line = {{"header", {{"name", "ResultTranslated"}}},
                       {"payload", {{"translate_result", {{{"text", text}, {"partial", partial}}}}}}};
    tc.handle(QString::fromStdString(line.dump()), kOthers);
  }
  feed::BodySource source(const FeedTurnModel& model, int row) const {
    return model.data(model.index(row), FeedTurnModel::BodySourceRole).value<feed::BodySource>();
  }
  // The body of a row written from scratch, into `doc`.
  void writeWhole(const FeedTurnModel& model, int row, QTextDocument& doc, bool clipped = false) const {
    TurnBodyText whole;
    whole.setTextDocument(&doc);
    whole.setClipped(clipped);
    whole.setTurn(source(model, row));
  }
};

TEST_F(LongTurnTest, ATurnExtended20000TimesKeepsOneObjectPerShownRow) {
  auto model = std::make_unique<FeedTurnModel>(&tc, &speakers);
  // Every turn object the rows ever held, for as long as it lives.
  std::vector<std::weak_ptr<feed::FeedTurn>> seen;
  auto note = [&] {
    for (const feed::TurnPtr& t : model->rows())
      if (std::none_of(seen.begin(), seen.end(), [&](const auto& w) { return w.lock() == t; })) seen.push_back(t);
  };
  auto alive = [&] {
    std::erase_if(seen, [](const auto& w) { return w.expired(); });
    return seen.size();
  };
  for (int i = 0; i < 10'000; ++i) {
    const QString text = sentence(i);
    qwen(text.left(7), 0);
    note();
    qwen(text, 1000 + i);
    note();
    if (i % 500 == 499) {
      ASSERT_EQ(model->rowCount(), 1) << "one speaker, one script: one turn";
      ASSERT_LE(alive(), size_t(model->rowCount())) << "after " << 2 * (i + 1) << " extensions";
    }
  }
  EXPECT_EQ(model->turnAt(0).entries.size(), 10'000u);
  tc.reset();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(alive(), 0u);
  model.reset();
}

// Whatever happens to the turns, a body that followed its row line by line equals the body
// written from scratch, and shows the characters and the caret of the turn list's rich text.
TEST_F(LongTurnTest, TheBodyWrittenLineByLineEqualsTheBodyWrittenWhole) {
  FeedTurnModel model(&tc, &speakers);
  // One body per row, as the list's delegates have.
  struct Tile {
    QTextDocument doc;
    TurnBodyText body;
    Tile() { body.setTextDocument(&doc); }
  };
  std::vector<std::unique_ptr<Tile>> tiles;
  for (quint32 seed : {1u, 2026u}) {
    SCOPED_TRACE(seed);
    tc.reset();
    QRandomGenerator rng(seed);
    for (int step = 0; step < 160; ++step) {
      const std::string text = sentence(step).toStdString();
      switch (rng.bounded(8)) {
        case 0:
          partialOfSpeaker(text.substr(0, 9));
          break;
        case 1:
          translate("partial translation " + std::to_string(step), true);
          break;
        case 2:
          translate("Translation of an older line " + std::to_string(step), false);
          break;
        case 3:
          tc.clearPartial(kOthers);
          break;
        case 4:
          if (tc.entries().size() > 2) tc.removeEntries({tc.entries()[rng.bounded(int(tc.entries().size()))]});
          break;
        case 5:
          say(kOthers, text.substr(0, 12) + "\n" + text.substr(12), "spk-1");
          break;
        default:
          say(kOthers, text, "spk-1");
      }
      tiles.resize(size_t(model.rowCount()));
      for (int row = 0; row < model.rowCount(); ++row) {
        if (!tiles[size_t(row)]) tiles[size_t(row)] = std::make_unique<Tile>();
        Tile& tile = *tiles[size_t(row)];
        tile.body.setTurn(source(model, row));
        QTextDocument whole;
        writeWhole(model, row, whole);
        ASSERT_EQ(tile.doc.toHtml(), whole.toHtml()) << "step " << step << " row " << row;
        EXPECT_EQ(tile.body.caretPosition(), model.data(model.index(row), FeedTurnModel::CaretPositionRole).toInt());
        QTextDocument rich;
        rich.setHtml(model.data(model.index(row), FeedTurnModel::BodyHtmlRole).toString());
        ASSERT_EQ(tile.doc.toPlainText(), rich.toPlainText()) << "step " << step << " row " << row;
      }
    }
  }
}

TEST_F(LongTurnTest, APartialAtTheEndOfALongTurnRewritesOnlyItsOwnLine) {
  FeedTurnModel model(&tc, &speakers);
  for (int i = 0; i < 300; ++i) qwen(sentence(i), 1000 + i);
  partial(kOthers, "最后一句还在");
  QTextDocument doc;
  doc.documentLayout();  // laid out, as the document of a text edit is: it reports its changes
  TurnBodyText body;
  body.setTextDocument(&doc);
  body.setTurn(source(model, 0));
  ASSERT_EQ(doc.blockCount(), 301);
  const int lastLine = doc.lastBlock().position();

  struct Change {
    int at, removed, added;
  };
  std::vector<Change> changes;
  QObject::connect(&doc, &QTextDocument::contentsChange, [&](int at, int removed, int added) {
    changes.push_back({at, removed, added});
  });
  for (const char* grown : {"最后一句还在继续", "最后一句还在继续说下去"}) {
    partial(kOthers, grown);
    body.setTurn(source(model, 0));
  }
  qwen(QStringLiteral("最后一句还在继续说下去，说完了。"), 9000);
  body.setTurn(source(model, 0));
  ASSERT_EQ(doc.blockCount(), 301);
  ASSERT_FALSE(changes.empty());
  for (const Change& c : changes) {
    EXPECT_GE(c.at, lastLine - 1) << "a change before the last line";
    EXPECT_LT(c.removed + c.added, 60) << "more than the last line was written";
  }
  QTextDocument whole;
  writeWhole(model, 0, whole);
  EXPECT_EQ(doc.toHtml(), whole.toHtml());
}

TEST_F(LongTurnTest, AClippedBodyHoldsWhatItsWindowShowsUntilExpanded) {
  FeedTurnModel model(&tc, &speakers);
  for (int i = 0; i < 200; ++i) say(kOthers, sentence(i).toStdString(), "spk-1");
  ASSERT_EQ(model.rowCount(), 1);
  ASSERT_TRUE(model.data(model.index(0), FeedTurnModel::ClippedRole).toBool());
  QTextDocument doc;
  doc.setTextWidth(330);
  TurnBodyText body;
  body.setTextDocument(&doc);
  body.setClipped(true);
  body.setTurn(source(model, 0));
  EXPECT_EQ(body.writtenEntries(), feed::body::kClippedLines);
  EXPECT_GT(doc.size().height(), 230) << "the lines written fill the 230 px window";
  QTextDocument whole;
  writeWhole(model, 0, whole);
  EXPECT_TRUE(whole.toPlainText().startsWith(doc.toPlainText()));

  // A line of many breaks fills the window by itself.
  tc.reset();
  say(kOthers, "第一行\n第二行\n第三行\n第四行\n第五行\n第六行\n第七行\n第八行\n第九行\n第十行\n十一\n十二\n十三\n十四",
      "spk-1");
  for (int i = 0; i < 5; ++i) say(kOthers, sentence(i).toStdString(), "spk-1");
  body.setTurn(source(model, 0));
  EXPECT_EQ(body.writtenEntries(), 1);

  // Expanded, the body is written whole.
  body.setClipped(false);
  EXPECT_EQ(body.writtenEntries(), 6);
  QTextDocument expanded;
  writeWhole(model, 0, expanded);
  EXPECT_EQ(doc.toHtml(), expanded.toHtml());
}


// A line that wraps steps down by its style's line height (a multiple of its pixel size, as in
// CSS), in the written document and in the list model's rich text alike: the wrapped half of a
// sentence sits as close as the style says, not as far as the next sentence.
TEST_F(LongTurnTest, WrappedLinesStepByTheirStylesLineHeight) {
  FeedTurnModel model(&tc, &speakers);
  say(kOthers, sentence(1, 40).toStdString(), "spk-1");
  translate("A translation long enough to wrap over two or three lines of a narrow tile.", false);
  QTextDocument written;
  writeWhole(model, 0, written);
  QTextDocument rich;
  rich.setHtml(model.data(model.index(0), FeedTurnModel::BodyHtmlRole).toString());
  struct Case {
    const char* what;
    int block;
    double pitch;
  };
  const Case cases[] = {{"text", 0, feed::body::kTextPx * feed::body::kTextLineHeightPct / 100.0},
                        {"translation", 1, feed::body::kTranslationPx * feed::body::kTranslationLineHeightPct / 100.0}};
  for (QTextDocument* doc : {&written, &rich}) {
    doc->setTextWidth(200);
    doc->size();  // laid out
    ASSERT_EQ(doc->blockCount(), 2);
    for (const Case& c : cases) {
      QTextLayout* layout = doc->findBlockByNumber(c.block).layout();
      ASSERT_GE(layout->lineCount(), 2) << c.what;
      EXPECT_NEAR(layout->lineAt(1).y() - layout->lineAt(0).y(), c.pitch, 1.0)
          << c.what << (doc == &written ? " (written)" : " (rich text)");
    }
  }
}

}  // namespace
}  // namespace parlivo::testing
