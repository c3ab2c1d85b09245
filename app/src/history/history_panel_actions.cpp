// The history panel's actions on the open session: copy, Markdown file, webhook push, the AI
// panel and the segment summaries.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include "async/detach.h"
#include "core_client/core_client.h"
#include "history/history_panel_state.h"
#include "history/history_text.h"
#include "llm/llm_exception.h"
#include "llm/llm_service.h"
#include "parlivo/platform.h"
#include "webhook/webhook_push.h"

namespace parlivo {
namespace {

// Thrown for a file that cannot be written and for a missing platform, so that _exportFile()
// handles both in its one catch.
class WriteFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void writeText(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw WriteFailed(file.errorString().toStdString());
  const QByteArray bytes = text.toUtf8();
  // The count is compared with the UTF-8 bytes, not the text's length: three Chinese characters
  // make 9 bytes. Flushing here brings out errors that buffering would hold back.
  if (file.write(bytes) != bytes.size() || !file.flush()) throw WriteFailed(file.errorString().toStdString());
  file.close();
  // close() returns nothing, so a failure in it can only be read from error().
  if (file.error() != QFileDevice::NoError) throw WriteFailed(file.errorString().toStdString());
}

// Falls back to the first template when none has the id "minutes", which requires a list that is
// not empty.
const AiTemplate& minutesTemplate() {
  for (const AiTemplate& t : aiTemplates())
    if (t.id == QLatin1String("minutes")) return t;
  return aiTemplates().front();
}

}  // namespace

// --- copy, file, push ----------------------------------------------------------------------

void HistoryPanelState::_export() {
  // The text is made from all of rows_; the speaker filter and the time range do not narrow it.
  QGuiApplication::clipboard()->setText(_exportText());
  _showToast(QStringLiteral("已复制到剪贴板"));
}

QCoro::Task<> HistoryPanelState::_exportFile() {
  QPointer<HistoryPanelState> self(this);
  const QString markdown = _exportMarkdown();  // the rows at the moment of the press
  try {
    const QString name = history::_exportFileName(open_ ? open_->title : history::kUntitled, services_.clock->now());
    if (!services_.platform) throw WriteFailed("no platform");
    auto asked = services_.platform->files().saveFile(QStringLiteral("导出 Markdown 文件"), name,
                                                      {QStringLiteral("Markdown (*.md)")});
    const std::optional<QString> path = co_await std::move(asked);
    // No path ends the export without a toast. A panel closed while the file dialog was up writes
    // nothing.
    if (!alive(self) || !path) co_return;
    writeText(*path, markdown);
    _showToast(QStringLiteral("已保存"));
  } catch (const std::exception&) {
    if (alive(self)) _showToast(QStringLiteral("导出失败，请重试"), false);
  }
}

QCoro::Task<> HistoryPanelState::_push() {
  QPointer<HistoryPanelState> self(this);
  const QString markdown = _exportMarkdown();
  try {
    // Read again on each push, so a changed setting counts at once. A missing platform is treated
    // like a blank address.
    const QString address = services_.platform ? loadWebhook(services_.platform->preferences()) : QString();
    if (address.trimmed().isEmpty()) {
      _showToast(QStringLiteral("还没有设置群机器人，请先在「设置」里填写地址"), false);
      co_return;
    }
    co_await pushWebhook(address, markdown);
    if (alive(self)) _showToast(QStringLiteral("已发送到群聊"));
  } catch (const std::exception&) {
    if (alive(self)) _showToast(QStringLiteral("发送失败，请检查群机器人地址"), false);
  }
}

void HistoryPanelState::exportFile() { detach(_exportFile(), "history: export"); }
void HistoryPanelState::push() { detach(_push(), "history: push"); }

// --- AI panel ------------------------------------------------------------------------------

QCoro::Task<> HistoryPanelState::_runAi(AiJob job) {
  // Runs one request for the AI panel and leaves either the answer in aiText_ or the reason in
  // aiError_. The previous answer is not cleared at the start, so it stays in aiText_ during the
  // run and after a failure.
  QPointer<HistoryPanelState> self(this);
  aiBusy_ = true;
  aiError_.reset();
  emit aiChanged();
  try {
    // Reading the configuration and starting the job are inside the try, so an exception from
    // either also ends as aiError_ and lets the busy flag fall.
    const LlmConfig config = services_.llmConfig();
    auto running = job(config);
    const QString answer = co_await std::move(running);
    if (!alive(self)) co_return;
    aiText_ = answer;
  } catch (const LlmException& e) {
    if (!alive(self)) co_return;
    // LlmException brings its own message() for display; other errors offer only what(), taken as
    // UTF-8.
    aiError_ = e.message();
  } catch (const std::exception& e) {
    if (!alive(self)) co_return;
    aiError_ = QString::fromUtf8(e.what());
  }
  // Success and both kinds of failure meet here, so the busy flag falls in one place.
  if (!alive(self)) co_return;
  aiBusy_ = false;
  emit aiChanged();
}

QCoro::Task<> HistoryPanelState::_generateSummary() {
  // The job holds its own copy of the lines, so opening another session during the request does
  // not change what is summarized.
  const QStringList lines = _transcriptLines();
  AiJob job = [lines](LlmConfig config) { return LlmService::summarize(config, lines); };
  auto running = _runAi(std::move(job));
  co_await std::move(running);
}

QCoro::Task<> HistoryPanelState::_runTemplate(AiTemplate aiTemplate) {
  const QStringList lines = _transcriptLines();
  const QString prompt = aiTemplate.prompt;
  AiJob job = [lines, prompt](LlmConfig config) { return LlmService::template_(config, prompt, lines); };
  auto running = _runAi(std::move(job));
  co_await std::move(running);
}

QCoro::Task<> HistoryPanelState::_ask() {
  // The question is fixed here: later edits of askText_ do not reach the running request, and a
  // blank one starts none.
  const QString question = askText_.trimmed();
  if (question.isEmpty()) co_return;
  const QStringList lines = _transcriptLines();
  AiJob job = [lines, question](LlmConfig config) { return LlmService::ask(config, lines, question); };
  auto running = _runAi(std::move(job));
  co_await std::move(running);
}

QCoro::Task<> HistoryPanelState::_summarizeAllSegments() {
  // The lines come from the segments rather than the whole transcript. When there are none, the
  // method ends before touching the AI state, so an earlier answer stays.
  const QStringList lines = history::_segmentSummaryLines(segments_, rows_);
  if (lines.isEmpty()) {
    _showToast(QStringLiteral("还没有分段内容，请先新建分段"), false);
    co_return;
  }
  const QString prompt = minutesTemplate().prompt;
  AiJob job = [lines, prompt](LlmConfig config) { return LlmService::template_(config, prompt, lines); };
  auto running = _runAi(std::move(job));
  co_await std::move(running);
}

void HistoryPanelState::_openAi() {
  // Each opening starts a new summary, even when aiText_ still holds an answer.
  aiOpen_ = true;
  emit aiChanged();
  detach(_generateSummary(), "history: summary");
}

void HistoryPanelState::_closeAi() {
  // Only hides the panel: a request under way goes on and still fills aiText_.
  aiOpen_ = false;
  emit aiChanged();
}

void HistoryPanelState::generateSummary() { detach(_generateSummary(), "history: summary"); }

void HistoryPanelState::runTemplate(int index) {
  // `index` is a position in templateTitles(), which lists aiTemplates() in the same order.
  if (index < 0 || index >= aiTemplates().size()) return;
  detach(_runTemplate(aiTemplates()[index]), "history: template");
}

void HistoryPanelState::ask() { detach(_ask(), "history: question"); }
void HistoryPanelState::summarizeAllSegments() { detach(_summarizeAllSegments(), "history: whole summary"); }
void HistoryPanelState::summarizeSegment(qint64 segmentId) {
  detach(_summarizeSegment(segmentId), "history: segment summary");
}

// --- segment summaries ---------------------------------------------------------------------

QCoro::Task<> HistoryPanelState::_summarizeSegment(qint64 segmentId) {
  // Compresses the previous summary and the segment's new rows into one summary, saves it with the
  // time it reaches, then reloads the segments.
  QPointer<HistoryPanelState> self(this);
  auto core = services_.core;
  qsizetype index = -1;
  for (qsizetype i = 0; i < segments_.size(); ++i)
    if (segments_[i].id == segmentId) index = i;
  // summarizing_ holds the segments in progress: a second press on the same one ends here, while
  // different segments can run side by side.
  if (index < 0 || summarizing_.contains(segmentId)) co_return;
  const QList<HistoryRow> kept = history::_segmentNewRows(segments_, index, rows_);
  if (kept.isEmpty()) {
    _showToast(QStringLiteral("该分段已是最新"));
    co_return;
  }
  summarizing_.insert(segmentId);
  // Setting the same list again rebuilds the items, whose "summarizing" flag is read from
  // summarizing_.
  setSegments(segments_);

  // Copied before the first wait: opening another session replaces segments_, and `index` would
  // then point into a different list.
  const QString previous = segments_[index].summary;
  // Up to just after the latest row folded in (not the last one stored: times change in place).
  const qint64 upto = history::_maxTimeMs(kept) + 1;
  try {
    const QString newText = history::_segmentNewText(kept);
    const LlmConfig config = services_.llmConfig();
    auto compressing = LlmService::compress(config, previous, newText);
    const QString summary = co_await std::move(compressing);
    // Comes before the alive check, so a summary already made is stored even when the panel has
    // closed. The local `core` keeps the client alive for it.
    co_await core->saveSegmentSummary(segmentId, summary, upto);
    if (!alive(self)) co_return;
    std::optional<QList<SegmentInfo>> reloaded;
    // Read anew after the waits: the segments asked for are those of the session open now, and
    // with none open nothing is reloaded.
    if (open_) {
      const qint64 sessionId = open_->id;
      reloaded = co_await core->listSegments(sessionId);
    }
    if (!alive(self)) co_return;
    if (reloaded) {
      // The id must leave the set before setSegments(), or the rebuilt item would still show as
      // summarizing.
      summarizing_.remove(segmentId);
      setSegments(std::move(*reloaded));
    }
    _showToast(QStringLiteral("已更新分段摘要"));
  } catch (const std::exception&) {
    if (!alive(self)) co_return;
    _showToast(QStringLiteral("生成摘要失败，请稍后重试"), false);
  }
  if (!alive(self)) co_return;
  // Needed after a failure and when nothing was reloaded; after a reload, removing the id again
  // does nothing.
  summarizing_.remove(segmentId);
  setSegments(segments_);
}

}  // namespace parlivo
