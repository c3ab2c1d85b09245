#include "feed/turn_body_text.h"

#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "theme/tokens.h"

namespace parlivo {

using namespace feed::body;

namespace {

// A caption's text as one block: breaks become line separators (one character each, as the
// rich text's <br/> does), so every character keeps its position.
QString blockText(const QString& text, int* breaks) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
      c = QChar::LineSeparator;
    } else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1) {  // the document's frame marks
      c = QLatin1Char(' ');
    }
    if (c == QChar::LineSeparator) ++*breaks;
  }
  return out;
}

QTextCharFormat charFormat(const QColor& color, int px) {
  QTextCharFormat f;
  f.setForeground(color);
  f.setProperty(QTextFormat::FontPixelSize, px);
  return f;
}

QTextBlockFormat blockFormat(bool first, int px, int lineHeightPct) {
  QTextBlockFormat f;
  f.setTopMargin(first ? 0 : kBlockGapPx);
  f.setBottomMargin(0);
  f.setLineHeight(lineHeightPx(px, lineHeightPct), QTextBlockFormat::MinimumHeight);
  return f;
}

}  // namespace

TurnBodyText::TurnBodyText(QObject* parent) : QObject(parent) {}

TurnBodyText::~TurnBodyText() = default;

QTextDocument* TurnBodyText::target() const {
  if (ownDocument_) return ownDocument_;
  return document_ ? document_->textDocument() : nullptr;
}

void TurnBodyText::setEdit(QQuickItem* edit) {
  if (edit_ == edit) return;
  edit_ = edit;
  document_ = edit ? edit->property("textDocument").value<QQuickTextDocument*>() : nullptr;
  // Only the blocks within the viewport get scene nodes, however long the body grows.
  if (edit) edit->setFlag(QQuickItem::ItemObservesViewport);
  attach(target());
  emit editChanged();
  update();
}

void TurnBodyText::setTextDocument(QTextDocument* document) {
  ownDocument_ = document;
  attach(target());
  update();
}

void TurnBodyText::attach(QTextDocument* doc) {
  if (attached_ == doc) return;
  if (attached_) disconnect(attached_, nullptr, this, nullptr);
  attached_ = doc;
  stale_ = true;
  if (!doc) return;
  // Edits are never undone: a history would keep every version of the body.
  doc->setUndoRedoEnabled(false);
  connect(doc, &QTextDocument::contentsChange, this, [this] {
    // Someone else wrote into it: it is written again, once that is done.
    if (writing_ || stale_) return;
    stale_ = true;
    QMetaObject::invokeMethod(this, &TurnBodyText::update, Qt::QueuedConnection);
  });
}

void TurnBodyText::setSource(const QVariant& source) { setTurn(source.value<feed::BodySource>()); }

void TurnBodyText::setTurn(const feed::BodySource& source) {
  if (source_ == source) return;
  source_ = source;
  emit sourceChanged();
  update();
}

void TurnBodyText::setClipped(bool clipped) {
  if (clipped_ == clipped) return;
  clipped_ = clipped;
  emit clippedChanged();
  update();
}

void TurnBodyText::setCaret(int position, int entry) {
  caretEntry_ = entry;
  caretPos_ = position;
}

void TurnBodyText::componentComplete() {
  building_ = false;
  update();
}

void TurnBodyText::update() {
  QTextDocument* doc = target();
  if (!doc || building_) return;
  const feed::FeedTurn* turn = source_.turn.get();
  // The first entry to write again: none when the version is the one written (only what a
  // clipped body left out), those from the changed one on after one change, else all.
  size_t from = 0;
  if (stale_ || !turn) {
    from = 0;
  } else if (turn->version == version_) {
    from = firstBlock_.size();
  } else if (turn->previous == version_) {
    from = size_t(std::max(0, turn->changedFrom));
  }
  const size_t count = turn ? turn->entries.size() : 0;
  from = std::min({from, firstBlock_.size(), count});
  const int caretBefore = caretPos_;
  writing_ = true;
  // One edit: the document is laid out and its views told once, for the lines that changed.
  QTextCursor c(doc);
  c.beginEditBlock();
  cutFrom(c, from);
  for (size_t i = from; i < count && !(clipped_ && lines_ >= kClippedLines); ++i) writeEntry(c, *turn->entries[i], i);
  c.endEditBlock();
  writing_ = false;
  stale_ = false;
  version_ = turn ? turn->version : 0;
  // Told once the document is whole again, so the caret is placed in the new text.
  if (caretPos_ != caretBefore) emit caretPositionChanged();
  emit written();
}

// Removes the blocks of the entries from `entry` on.
void TurnBodyText::cutFrom(QTextCursor& c, size_t entry) {
  if (entry >= firstBlock_.size() && !stale_) return;
  const int keep = entry < firstBlock_.size() ? firstBlock_[entry] : blocks_;
  if (keep == 0 || stale_) {
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.setBlockFormat(QTextBlockFormat());
    c.setBlockCharFormat(QTextCharFormat());
    entry = 0;
    blocks_ = 0;
    lines_ = 0;
  } else {
    const QTextBlock last = c.document()->findBlockByNumber(keep - 1);
    c.setPosition(last.position() + last.length() - 1);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    blocks_ = keep;
    lines_ = firstLine_[entry];
  }
  firstBlock_.resize(entry);
  firstLine_.resize(entry);
  if (caretEntry_ >= int(entry)) setCaret(-1, -1);
}

void TurnBodyText::writeEntry(QTextCursor& c, const TranscriptEntry& e, size_t index) {
  firstBlock_.push_back(blocks_);
  firstLine_.push_back(lines_);
  c.movePosition(QTextCursor::End);
  auto startBlock = [&](int px, int lineHeightPct, const QTextCharFormat& chars) {
    const QTextBlockFormat format = blockFormat(blocks_ == 0, px, lineHeightPct);
    if (blocks_ == 0) {
      c.setBlockFormat(format);
      c.setBlockCharFormat(chars);
    } else {
      c.insertBlock(format, chars);
    }
    ++blocks_;
    ++lines_;
  };
  const bool canEdit = e.isFinal && !e.aiKind;
  if (!e.text.isEmpty() || canEdit) {
    const QTextCharFormat chars =
        charFormat(Tokens::color(e.isFinal ? Tokens::Role::Text : Tokens::Role::Muted), kTextPx);
    startBlock(kTextPx, kTextLineHeightPct, chars);
    c.insertText(blockText(e.text, &lines_), chars);
    if (!e.isFinal && !e.text.isEmpty()) setCaret(c.position(), int(index));
    if (canEdit) {
      // A narrow gap, then the pencil that opens the speaker editor for this line.
      c.insertText(QString(QChar::Nbsp), charFormat(Tokens::color(Tokens::Role::Text), kTextPx));
      QColor pencil = Tokens::color(Tokens::Role::Faint);
      pencil.setAlphaF(pencil.alphaF() * kPencilOpacity);
      QTextCharFormat link = charFormat(pencil, kPencilPx);
      link.setAnchor(true);
      link.setAnchorHref(QStringLiteral("edit:%1").arg(index));
      link.setFontUnderline(false);
      c.insertText(QStringLiteral("✎"), link);
    }
  }
  if (!e.translation.isEmpty()) {
    const QTextCharFormat chars = charFormat(Tokens::color(Tokens::Role::Translation), kTranslationPx);
    startBlock(kTranslationPx, kTranslationLineHeightPct, chars);
    c.insertText(blockText(e.translation, &lines_), chars);
  }
}

}  // namespace parlivo
