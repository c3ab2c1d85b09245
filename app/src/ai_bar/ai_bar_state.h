// The AI input bar of the live panel: the input with its slash-command suggestions and keys, the
// questions, templates and summaries over the live transcript (each written into the transcript
// as a question and its answer), notes, pasted images and the meeting's screenshot gallery.
// AiBar.qml lays it out and binds to it; tests drive the operations directly.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "ai_bar/ai_commands.h"
#include "ai_bar/ai_context.h"
#include "common/alive_guard.h"
#include "config/llm_config.h"
#include "llm/ai_templates.h"
#include "screenshots/screenshot_shot.h"
#include "transcript/transcript_entry.h"

namespace parlivo {

class Clock;
class Preferences;
class TranscriptController;

// What the bar needs of the live panel. Every function may be left empty (nothing happens).
struct AiBarPanel {
  TranscriptController* transcript = nullptr;  // required
  Preferences* prefs = nullptr;                // the custom prompt
  Clock* clock = nullptr;                      // default: the system clock
  std::function<LlmConfig()> llmConfig;        // default: LlmConfig::load
  std::function<std::optional<qint64>()> sessionId;
  SpeakerLabeler speakerLabel;
  std::function<bool()> mounted;
  std::function<void(const QString& message, bool ok)> toast;
  std::function<void()> quickAddHotword;
  std::function<void()> captureScreenshot;
  std::function<void()> newSegment;
  std::function<void()> ensureAudio;
  // The note dialog: the trimmed text, or none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>()> noteDialog;
  std::function<void(const QList<ScreenshotShot>& shots)> showGallery;
  // The clipboard's plain text (default: the application clipboard).
  std::function<QString()> clipboardText;
};

class AiBarState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with the live panel")

  Q_PROPERTY(QString input READ input WRITE setInputText NOTIFY inputChanged)
  Q_PROPERTY(QVariantList suggestions READ suggestionRows NOTIFY suggestionsChanged)
  Q_PROPERTY(bool suggestionsShown READ suggestionsShown NOTIFY suggestionsChanged)
  Q_PROPERTY(int cmdIndex READ shownIndex NOTIFY suggestionsChanged)
  Q_PROPERTY(QVariantList tools READ tools CONSTANT)
  Q_PROPERTY(int busy READ busy NOTIFY busyChanged)

 public:
  static inline const QString kPlaceholder = QStringLiteral("输入问题，或 / 查看命令");
  static inline const QString kInputHint = QStringLiteral("输入问题；/ 查看命令；Ctrl+V 可粘贴图片");
  static inline const QString kAskHint = QStringLiteral("结合会议内容向 AI 提问（不输入 / 时按通用提问）");
  static inline const QString kFooter = QStringLiteral("↑↓ 选择 · ↵ 执行 · esc 关闭");

  explicit AiBarState(AiBarPanel panel, QObject* parent = nullptr);
  ~AiBarState() override;

  // --- the input
  const QString& input() const { return input_; }
  // The field's text changed (typing): `_onAiInputChanged` follows.
  void setInputText(const QString& text);
  // Sets the text from code and puts the caret at `caret` (end when negative).
  void setInput(const QString& text, int caret = -1);
  // The field's selection, as the field reports it.
  Q_INVOKABLE void setSelection(int start, int end);
  int selectionStart() const { return selStart_; }
  int selectionEnd() const { return selEnd_; }

  // --- suggestions and keys
  QList<AiCommand> rows() const { return _commandMatches(input_); }
  bool suggestionsShown() const { return !cmdDismissed_ && !rows().isEmpty(); }
  QVariantList suggestionRows() const;
  int cmdIndex() const { return cmdIndex_; }
  int shownIndex() const;
  bool cmdDismissed() const { return cmdDismissed_; }
  void _moveCmd(int step, const QList<AiCommand>& rows);
  void _acceptCmd(const QList<AiCommand>& rows);
  void _onAiInputChanged();
  Q_INVOKABLE void moveCmd(int step) { _moveCmd(step, rows()); }
  Q_INVOKABLE void acceptCmd() { _acceptCmd(rows()); }
  // Clicking a row selects and accepts it.
  Q_INVOKABLE void pickRow(int row);
  // A key on the field (Qt key and modifiers); true when the bar took it.
  Q_INVOKABLE bool handleKey(int key, int modifiers);

  // --- what the bar sends
  Q_INVOKABLE void submit();
  void _submit();
  QCoro::Task<> askAi(bool summary, bool withContext = true);
  QCoro::Task<> _askTemplate(AiTemplate t);
  // One question seen through: its pending line, the bar busy while `answer` runs, then the
  // answer (or the failure, as a warning) in the pending line's place.
  QCoro::Task<> _ask(QString question, std::function<QCoro::Task<QString>(LlmConfig)> answer);
  QCoro::Task<QString> _aiAnswer(bool summary, bool withContext, QString rest, LlmConfig config);
  QCoro::Task<QString> _templateAnswer(AiTemplate t, QString rest, LlmConfig config);
  QCoro::Task<> _askCustom();
  QCoro::Task<QString> _aiContext(LlmConfig config);
  QStringList _liveTranscriptLines() const;
  QCoro::Task<> _pasteImage();
  QCoro::Task<> _addNote();
  void openScreenshotGallery();
  // A new session from the menu: the rolling summary starts again.
  Q_INVOKABLE void resetSummary() { context_.reset(); }
  const AiRollingContext& rollingContext() const { return context_; }

  // --- the tool buttons: [{id, icon, tooltip, hint}] in order
  QVariantList tools() const;
  Q_INVOKABLE void runTool(const QString& id);
  Q_INVOKABLE void paste();
  // Questions still waiting for their answer.
  int busy() const { return busy_; }

 signals:
  void inputChanged();
  // Code set the text: the field puts its caret there.
  void caretRequested(int position);
  void suggestionsChanged();
  void busyChanged();

 private:
  bool mounted() const;
  void toast(const QString& message, bool ok);
  LlmConfig llmConfig() const;
  std::optional<qint64> sessionId() const;

  AiBarPanel panel_;
  QString input_;
  int selStart_ = -1;
  int selEnd_ = -1;
  int cmdIndex_ = 0;
  bool cmdDismissed_ = false;
  QString lastAiInput_;
  AiRollingContext context_;
  int busy_ = 0;
  AliveGuard alive_;
};

}  // namespace parlivo
