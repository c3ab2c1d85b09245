/*
 * Turns what is typed, keyed or clicked in the AI input bar into transcript entries. Text changes
 * pass through setInputText, which starts the command list afresh; submitted text is routed by its
 * slash word in _submit. Questions, summaries and templates all meet in _ask, which adds a pending
 * entry, clears the input, waits for the answer and resolves that entry. These tasks take their
 * text from input_, so it must be set before one is started. Coroutines that return to members
 * after an await test a token of alive_ first.
 */
#include "ai_bar/ai_bar_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include "async/clock.h"
#include "async/detach.h"
#include "host_clients/clipboard_image.h"
#include "llm/llm_exception.h"
#include "llm/llm_service.h"
#include "screenshots/screenshot_capture.h"
#include "screenshots/screenshot_files.h"
#include "screenshots/screenshot_viewer.h"
#include "transcript/transcript_controller.h"

namespace parlivo {
namespace {

QString warning(const QString& message) { return QStringLiteral("⚠️ ") + message; }

// One tool button. The texts are UTF-8 literals, converted in tools(); the id is what runTool
// compares.
struct Tool {
  const char* id;
  const char* icon;
  const char* tooltip;
  const char* hint;
};

// The order here is the order of the buttons. An id needs a branch in runTool as well, since an
// unknown one does nothing there.
const Tool kTools[] = {
    {"hotword", "hash", "热词", "添加人名/术语热词，立即生效（百炼走即时热词）"},
    {"shot", "crop", "截图", "框选屏幕区域，把截图记入会议（自动识别文字）；快捷键 Ctrl+Shift+S"},
    {"gallery", "photos", "截图册", "浏览本次会议的所有截图；点开后可 ← → 切换"},
    {"summary", "sparkle", "总结", "生成会议纪要（要点、结论与待办）"},
    {"note", "note", "笔记", "手动补充一条记录（不会发送给 AI）"},
    {"segment", "flag", "新建分段", "从此刻标记一个新阶段（如第一讲 / 问答），可分别总结"},
};

}  // namespace

AiBarState::AiBarState(AiBarPanel panel, QObject* parent) : QObject(parent), panel_(std::move(panel)) {}

// Ends the tokens held by suspended coroutines, so that one resumed later returns instead of using
// a destroyed bar.
AiBarState::~AiBarState() { alive_.end(); }

bool AiBarState::mounted() const { return alive_ && (!panel_.mounted || panel_.mounted()); }

void AiBarState::toast(const QString& message, bool ok) {
  if (panel_.toast) panel_.toast(message, ok);
}

// Asked anew for each question by _ask, so a changed configuration applies from the next question
// on.
LlmConfig AiBarState::llmConfig() const { return panel_.llmConfig ? panel_.llmConfig() : LlmConfig::load(); }

std::optional<qint64> AiBarState::sessionId() const { return panel_.sessionId ? panel_.sessionId() : std::nullopt; }

// --- the input -----------------------------------------------------------------------------------

void AiBarState::setInputText(const QString& text) {
  // Stops the echo between the field and the property. Setting an equal text also leaves a
  // dismissed command list dismissed.
  if (text == input_) return;
  input_ = text;
  emit inputChanged();
  _onAiInputChanged();
}

// The text is set first because the caret is limited to the new length: with "abc", a caret of 10
// becomes 3, and so does -1. caretRequested goes out even when the text was already the same.
void AiBarState::setInput(const QString& text, int caret) {
  setInputText(text);
  const int position = caret < 0 ? int(input_.size()) : std::min(caret, int(input_.size()));
  selStart_ = selEnd_ = position;
  emit caretRequested(position);
}

// A selection made backwards arrives with its ends swapped: 5, 2 is kept as 2 to 5, the order
// _pasteImage relies on.
void AiBarState::setSelection(int start, int end) {
  selStart_ = std::min(start, end);
  selEnd_ = std::max(start, end);
}

void AiBarState::_onAiInputChanged() {
  if (input_ == lastAiInput_) return;
  lastAiInput_ = input_;
  // Escape hides the list only until the text changes; the selection then starts at the first
  // match again.
  cmdDismissed_ = false;
  cmdIndex_ = 0;
  emit suggestionsChanged();
}

// --- suggestions and keys -----------------------------------------------------------------------

int AiBarState::shownIndex() const {
  const qsizetype count = rows().size();
  // Without this return the clamp below would get an upper bound of -1, below its lower one, which
  // std::clamp does not allow.
  if (count == 0) return 0;
  return int(std::clamp<qsizetype>(cmdIndex_, 0, count - 1));
}

QVariantList AiBarState::suggestionRows() const {
  if (!suggestionsShown()) return {};
  QVariantList out;
  const QList<AiCommand> list = rows();
  const int selected = shownIndex();
  for (qsizetype i = 0; i < list.size(); ++i)
    out << QVariantMap{{QStringLiteral("command"), list[i].command},
                       {QStringLiteral("description"), list[i].description},
                       {QStringLiteral("selected"), i == selected}};
  return out;
}

// Wraps at both ends. With 3 rows, +1 from row 2 gives 3 % 3 = 0, and -1 from row 0 gives the last
// row, 2.
void AiBarState::_moveCmd(int step, const QList<AiCommand>& rows) {
  if (rows.isEmpty()) return;
  const int count = int(rows.size());
  const int next = cmdIndex_ + step;
  cmdIndex_ = next < 0 ? count - 1 : next % count;
  emit suggestionsChanged();
}

void AiBarState::_acceptCmd(const QList<AiCommand>& rows) {
  if (rows.isEmpty()) return;
  const AiCommand& row = rows[std::clamp<qsizetype>(cmdIndex_, 0, rows.size() - 1)];
  // A command that takes text is only completed, with a space after it, and waits for the user to
  // type on; any other is sent at once.
  if (commandTakesText(row.command)) {
    setInput(row.command + QLatin1Char(' '));
    return;
  }
  setInput(row.command);
  _submit();
}

void AiBarState::pickRow(int row) {
  const QList<AiCommand> list = rows();
  // The rows are worked out from the current input, so an index from the view may no longer exist.
  if (row < 0 || row >= list.size()) return;
  cmdIndex_ = row;
  emit suggestionsChanged();
  _acceptCmd(list);
}

// The order of the tests matters: Ctrl+Enter sends even while the command list is open, where
// plain Enter accepts the selected row. With the list closed, plain Enter and the arrows are left
// to the field.
bool AiBarState::handleKey(int key, int modifiers) {
  const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (enter && command) {
    _submit();
    return true;
  }
  if (key == Qt::Key_V && command) {
    // Taken whole, so the field does not paste too; _pasteImage inserts the clipboard's text
    // itself when there is no image.
    paste();
    return true;
  }
  if (!suggestionsShown()) return false;
  const QList<AiCommand> list = rows();
  switch (key) {
    case Qt::Key_Down:
      _moveCmd(+1, list);
      return true;
    case Qt::Key_Up:
      _moveCmd(-1, list);
      return true;
    case Qt::Key_Escape:
      cmdDismissed_ = true;
      emit suggestionsChanged();
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      _acceptCmd(list);
      return true;
    default:
      return false;
  }
}

// --- sending ------------------------------------------------------------------------------------

void AiBarState::submit() { _submit(); }

void AiBarState::_submit() {
  const QString text = input_.trimmed();
  if (text.isEmpty()) return;
  if (!text.startsWith(QLatin1Char('/'))) {
    // Plain text is a general question: no transcript is gathered and the answer comes from
    // LlmService::chat.
    detach(askAi(false, false), "AI question");
    return;
  }
  const SlashText slash = splitSlash(text);
  const QString& word = slash.word;
  if (word == u"总结" || word == QLatin1String("summary")) {
    // The command word is dropped and the rest becomes the input, which askAi reads at once: word
    // 总结 with rest 预算 is asked as "总结：预算".
    setInput(slash.rest);
    detach(askAi(true), "AI summary");
  } else if (word == u"笔记" || word == QLatin1String("note")) {
    // A note without text is not added, and the input stays as typed so that it can be completed.
    if (slash.rest.isEmpty()) return;
    panel_.transcript->addManualNote(slash.rest);
    setInput(QString());
  } else if (word == u"自定义" || word == QLatin1String("custom")) {
    setInput(slash.rest);
    detach(_askCustom(), "AI custom prompt");
  } else if (word == u"提问" || word == QLatin1String("ask")) {
    if (slash.rest.isEmpty()) return;
    setInput(slash.rest);
    detach(askAi(false, true), "AI question");
  } else if (const std::optional<AiTemplate> t = word.isEmpty() ? std::nullopt : templateForCommand(word)) {
    // An empty word, from a lone slash, is never looked up as a template and takes the last
    // branch.
    setInput(slash.rest);
    detach(_askTemplate(*t), "AI template");
  } else {
    // Anything else goes out whole, slash included, without the meeting.
    detach(askAi(false, false), "AI question");
  }
}

QStringList AiBarState::_liveTranscriptLines() const {
  // The qualification is needed: inside the class the plain name would find this member, not the
  // free function.
  return parlivo::_liveTranscriptLines(*panel_.transcript, panel_.speakerLabel);
}

QCoro::Task<QString> AiBarState::_aiContext(LlmConfig config) {
  auto built = context_.build(std::move(config), _liveTranscriptLines(), sessionId());
  co_return co_await std::move(built);
}

QCoro::Task<> AiBarState::askAi(bool summary, bool withContext) {
  // Copied before _ask clears the input. Only a summary may go without text; its question is then
  // "总结本次会议".
  const QString rest = input_.trimmed();
  if (!summary && rest.isEmpty()) co_return;
  QString question = rest;
  if (summary) question = rest.isEmpty() ? QStringLiteral("总结本次会议") : QStringLiteral("总结：") + rest;
  // The lambda is no coroutine itself: it passes copies on to _aiAnswer, whose own frame keeps
  // them through the awaits.
  auto asked = _ask(question, [this, summary, withContext, rest](LlmConfig config) {
    return _aiAnswer(summary, withContext, rest, std::move(config));
  });
  co_await std::move(asked);
}

QCoro::Task<QString> AiBarState::_aiAnswer(bool summary, bool withContext, QString rest, LlmConfig config) {
  QString context;
  if (withContext) {
    // Passes a copy of the configuration, as the question itself needs it again after the context
    // is built.
    auto made = _aiContext(config);
    context = co_await std::move(made);
  }
  // The whole context travels as a single element of the list; without a context that element is
  // empty.
  const QStringList lines{context};
  if (summary) {
    auto call = LlmService::summarize(config, lines, rest);
    co_return co_await std::move(call);
  }
  if (withContext) {
    auto call = LlmService::ask(config, lines, rest);
    co_return co_await std::move(call);
  }
  auto call = LlmService::chat(config, rest);
  co_return co_await std::move(call);
}

QCoro::Task<> AiBarState::_askTemplate(AiTemplate t) {
  const QString rest = input_.trimmed();
  // The transcript shows the template's title and the user's text; the prompt itself goes only to
  // the service.
  const QString question = rest.isEmpty() ? t.title : t.title + QStringLiteral("：") + rest;
  auto asked =
      _ask(question, [this, t, rest](LlmConfig config) { return _templateAnswer(t, rest, std::move(config)); });
  co_await std::move(asked);
}

QCoro::Task<QString> AiBarState::_templateAnswer(AiTemplate t, QString rest, LlmConfig config) {
  auto made = _aiContext(config);
  const QString context = co_await std::move(made);
  const QStringList lines{context};
  auto call = LlmService::template_(config, t.prompt, lines, rest);
  co_return co_await std::move(call);
}

// The parameters are taken by value because they must last through the await. `answer` is called
// inside the try, so a failure to start, like one while waiting, ends up as the text of the
// pending entry.
QCoro::Task<> AiBarState::_ask(QString question, std::function<QCoro::Task<QString>(LlmConfig)> answer) {
  const EntryRef pending = panel_.transcript->addAiPending(question);
  setInput(QString());
  const AliveToken alive = alive_.token();
  // A count, not a flag: with two questions open it goes 2, 1, 0, and each answer finds its own
  // entry through `pending`, whichever comes first.
  ++busy_;
  emit busyChanged();
  QString text;
  try {
    auto asked = answer(llmConfig());
    text = co_await std::move(asked);
  } catch (const LlmException& e) {
    text = warning(e.message());
  } catch (const std::exception& e) {
    text = warning(QString::fromUtf8(e.what()));
  }
  // The bar went away while waiting: neither the transcript pointer nor the count may be touched.
  if (!alive) co_return;
  panel_.transcript->resolveAiAnswer(pending, text);
  --busy_;
  emit busyChanged();
}

QCoro::Task<> AiBarState::_askCustom() {
  // Missing preferences count as an unset prompt. After the notice, the text that followed the
  // command is still in the input.
  const QString prompt = panel_.prefs ? loadCustomPrompt(*panel_.prefs) : QString();
  if (prompt.isEmpty()) {
    toast(QStringLiteral("尚未设置自定义提示词（设置 → 自定义提示词）"), false);
    co_return;
  }
  const AiTemplate custom{QStringLiteral("custom"), QStringLiteral("自定义"), QStringLiteral("/自定义"), prompt,
                          QString()};
  auto asked = _askTemplate(custom);
  co_await std::move(asked);
}

// --- notes, images, screenshots -----------------------------------------------------------------

QCoro::Task<> AiBarState::_pasteImage() {
  const AliveToken alive = alive_.token();
  // An image needs a session to belong to; without one, or without a path for the file, the paste
  // goes straight on to the text.
  if (const std::optional<qint64> session = sessionId()) {
    Clock& clock = panel_.clock ? *panel_.clock : systemClock();
    if (const std::optional<QString> path = newScreenshotPath(*session, clock.nowEpochMs())) {
      bool saved = false;
      try {
        auto save = ClipboardImage::saveAsPng(*path);
        saved = co_await std::move(save);
      } catch (const std::exception&) {
        // A failed save is treated like a clipboard without an image, so the text still gets its
        // turn.
        saved = false;
      }
      if (!alive) co_return;
      if (saved) {
        // Gets copies of the panel's functions, not a reference to this bar, which may be gone
        // before addImage finishes.
        ShotPanel shot{panel_.transcript, panel_.clock, panel_.sessionId,
                       panel_.mounted,    panel_.toast, panel_.ensureAudio};
        bool added = false;
        try {
          auto add = ScreenshotCapture::addImage(std::move(shot), *path, QStringLiteral("已添加图片"));
          added = co_await std::move(add);
        } catch (const std::exception&) {
          added = false;
        }
        if (added) co_return;
        // No entry shows the image: its file goes.
        removeScreenshotFile(*path);
        // Tested only after the clean-up, which needs nothing but the local path; the text paste
        // below uses members.
        if (!alive) co_return;
      } else {
        removeScreenshotFile(*path);
      }
    }
  }
  // No image: the clipboard's text goes into the input at the selection.
  const QString text = panel_.clipboardText ? panel_.clipboardText() : QGuiApplication::clipboard()->text();
  if (text.isEmpty()) co_return;
  const int length = int(input_.size());
  // The stored selection can be unset (-1) or lie beyond a text that has since become shorter; the
  // paste then goes to the end.
  const bool valid = selStart_ >= 0 && selStart_ <= selEnd_ && selEnd_ <= length;
  const int start = valid ? selStart_ : length;
  const int end = valid ? selEnd_ : length;
  QString next = input_;
  // Replaces the selection, or inserts when it is empty: "abcd" with 1 to 3 selected and "XY"
  // pasted gives "aXYd", with the caret at 3.
  next.replace(start, end - start, text);
  setInput(next, start + int(text.size()));
}

void AiBarState::paste() { detach(_pasteImage(), "paste"); }

QCoro::Task<> AiBarState::_addNote() {
  if (!panel_.noteDialog) co_return;
  const AliveToken alive = alive_.token();
  auto dialog = panel_.noteDialog();
  const std::optional<QString> text = co_await std::move(dialog);
  // The token comes first, as panel_ is used below. Cancelling gives no text, and a note of blanks
  // alone is dropped too.
  if (!alive || !text) co_return;
  const QString note = text->trimmed();
  if (!note.isEmpty()) panel_.transcript->addManualNote(note);
}

void AiBarState::openScreenshotGallery() {
  // Gathered afresh from the transcript at each opening, in entry order, so the gallery shows just
  // the shots that entries still carry.
  QList<ScreenshotShot> shots;
  for (const EntryRef& e : panel_.transcript->entries())
    if (e->screenshotPath) shots << ScreenshotShot{*e->screenshotPath, screenshotTimeLabel(e->endMs, e->createdAt)};
  if (shots.isEmpty()) {
    toast(QStringLiteral("这次会议还没有截图：点「截图」或按快捷键试试"), false);
    return;
  }
  if (panel_.showGallery) panel_.showGallery(shots);
}

// --- tools --------------------------------------------------------------------------------------

QVariantList AiBarState::tools() const {
  QVariantList out;
  for (const Tool& t : kTools)
    out << QVariantMap{{QStringLiteral("id"), QString::fromUtf8(t.id)},
                       {QStringLiteral("icon"), QString::fromUtf8(t.icon)},
                       {QStringLiteral("tooltip"), QString::fromUtf8(t.tooltip)},
                       {QStringLiteral("hint"), QString::fromUtf8(t.hint)}};
  return out;
}

// The summary button uses whatever is in the input as its extra text and clears it, just as the
// slash command does. Buttons whose panel function is empty do nothing.
void AiBarState::runTool(const QString& id) {
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  if (id == QLatin1String("hotword"))
    call(panel_.quickAddHotword);
  else if (id == QLatin1String("shot"))
    call(panel_.captureScreenshot);
  else if (id == QLatin1String("gallery"))
    openScreenshotGallery();
  else if (id == QLatin1String("summary"))
    detach(askAi(true), "AI summary");
  else if (id == QLatin1String("note"))
    detach(_addNote(), "note");
  else if (id == QLatin1String("segment"))
    call(panel_.newSegment);
}

}  // namespace parlivo
