// The body of a text turn's tile, written into the tile's text document block by block: each
// line in the body style (muted while partial) with the pencil of a final line, its
// translation below. It follows the turn's versions: when the turn changed since the version it
// wrote, only the entries from the first changed one on are written again, so a partial growing
// at the end of a long turn costs the same as in a short one. While the tile shows its body
// clipped, only the lines that can reach into the window are written; the rest follow when it is
// expanded.
//
// QML: `TurnBodyText { edit: edit; source: tile.bodySource; clipped: … }` inside a TextEdit. The
// edit is told to draw only the blocks within the list's viewport: Qt does so by itself only for
// a long text set as the edit's text, not for a document written from outside.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>
#include <vector>

#include "feed/feed_turn.h"

namespace parlivo {

namespace feed::body {
// The styles of the body, shared by the rich text of the list model and the written document.
constexpr int kTextPx = 15;
constexpr int kTextLineHeightPct = 155;
constexpr int kTranslationPx = 13;
constexpr int kTranslationLineHeightPct = 140;
constexpr int kPencilPx = 13;
constexpr double kPencilOpacity = 0.55;
constexpr int kBlockGapPx = 3;  // above every block but the first
// A style's line height in pixels: its factor times its pixel size, as in CSS (Qt's proportional
// height would scale the font's own line spacing, which CJK fonts make half again as tall). Lines
// are given at least this height, never less than the font's own.
constexpr double lineHeightPx(int px, int lineHeightPct) { return px * lineHeightPct / 100.0; }
// Lines that surely fill the clipped window (230 px; the smallest line, a translation, is about
// 20 px high).
constexpr int kClippedLines = 14;
}  // namespace feed::body

class TurnBodyText : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* edit READ edit WRITE setEdit NOTIFY editChanged)
  Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(bool clipped READ clipped WRITE setClipped NOTIFY clippedChanged)
  Q_PROPERTY(int caretPosition READ caretPosition NOTIFY caretPositionChanged)

 public:
  explicit TurnBodyText(QObject* parent = nullptr);
  ~TurnBodyText() override;

  QQuickItem* edit() const { return edit_; }
  void setEdit(QQuickItem* edit);
  // For C++ (tests, benchmarks): a document of one's own.
  void setTextDocument(QTextDocument* document);
  QVariant source() const { return QVariant::fromValue(source_); }
  void setSource(const QVariant& source);
  void setTurn(const feed::BodySource& source);
  bool clipped() const { return clipped_; }
  void setClipped(bool clipped);
  // Where the live partial's text ends in the document (-1: no caret).
  int caretPosition() const { return caretPos_; }
  // Entries written so far (all of them unless clipped).
  int writtenEntries() const { return int(firstBlock_.size()); }

  // QQmlParserStatus: made by QML, it writes once all its properties are set.
  void classBegin() override { building_ = true; }
  void componentComplete() override;

 signals:
  void editChanged();
  void sourceChanged();
  void clippedChanged();
  void caretPositionChanged();
  // After every update of the document.
  void written();

 private:
  QTextDocument* target() const;
  void attach(QTextDocument* doc);
  void update();
  void cutFrom(QTextCursor& c, size_t entry);
  void writeEntry(QTextCursor& c, const TranscriptEntry& e, size_t index);
  void setCaret(int position, int entry);

  QPointer<QQuickItem> edit_;
  QPointer<QQuickTextDocument> document_;
  QPointer<QTextDocument> ownDocument_;
  QPointer<QTextDocument> attached_;
  feed::BodySource source_;
  bool clipped_ = false;
  bool building_ = false;
  bool writing_ = false;
  bool stale_ = true;            // the document holds nothing of ours, or someone else changed it
  quint64 version_ = 0;          // of the turn written last
  std::vector<int> firstBlock_;  // per written entry: the blocks before it
  std::vector<int> firstLine_;   // per written entry: the lines before it (at least)
  int blocks_ = 0;
  int lines_ = 0;
  int caretPos_ = -1;
  int caretEntry_ = -1;
};

}  // namespace parlivo
