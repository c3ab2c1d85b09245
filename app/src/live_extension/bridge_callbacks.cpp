/*
 * Connects the extension's bridge to the live panel in both directions. install() hands the server
 * handlers for commands, page questions and page context, which act through the callbacks and
 * services in panel_; syncBridge() and maybeAutoAnnounce() push state the other way. Command and
 * question handlers answer with a text for the user, or with nothing when a command has nothing to
 * report. Handlers that use members after a wait check an alive token first, since the object may
 * be gone by then.
 */
#include "live_extension/bridge_callbacks.h"

#include <QStringList>

#include "async/clock.h"
#include "async/detach.h"
#include "core_client/core_client.h"
#include "extension_server/bridge_service.h"
#include "llm/llm_service.h"
#include "speakers/speaker_groups.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

BridgeCallbacks::BridgeCallbacks(BridgePanel panel, ExtensionBridge& bridge)
    : panel_(std::move(panel)), bridge_(bridge) {}

BridgeCallbacks::~BridgeCallbacks() {
  // Ended first, so coroutines still waiting see a dead token and return without touching members;
  // then the handlers that capture `this` are taken off the server.
  alive_.end();
  clear();
}

Clock& BridgeCallbacks::clock() const { return panel_.clock ? *panel_.clock : systemClock(); }

void BridgeCallbacks::install(BridgeService& server) {
  // Remembered so that clear() can remove the handlers; the server must therefore still exist when
  // clear() runs.
  installed_ = &server;
  server.setCommandHandler([this](QString name) { return _handleBridgeCommand(std::move(name)); });
  server.setPageQuestionHandler([this](QString question, QString selection, QVariantMap page) {
    return _handlePageAsk(std::move(question), std::move(selection), std::move(page));
  });
  server.setPageContextHandler([this](const QVariantMap& page) { _handlePageContext(page); });
}

void BridgeCallbacks::clear() {
  if (installed_) installed_->clearHandlers();
  // Forgetting the server makes a second clear() do nothing, as when the destructor runs after an
  // explicit call.
  installed_ = nullptr;
}

// --- commands --------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BridgeCallbacks::_handleBridgeCommand(QString name) {
  // Taken before the first wait, because afterwards even reading alive_ would touch an object that
  // may be gone.
  const AliveToken alive = alive_.token();
  auto streaming = [this] { return panel_.streaming && panel_.streaming(); };
  if (name == QLatin1String("start")) {
    // Start and stop go through the same primary callback, so the streaming state decides whether
    // to call it; a start while already streaming returns without an error and changes nothing.
    if (!streaming() && panel_.primary) {
      auto started = panel_.primary();
      co_await std::move(started);
      if (!alive) co_return std::nullopt;
      // The callback returns no result, so success is read from the streaming state. A panel no
      // longer mounted gets no error text.
      if (!streaming() && mounted()) co_return QStringLiteral("未能开始：请检查麦克风/系统音频权限");
    }
    co_return std::nullopt;
  }
  if (name == QLatin1String("stop")) {
    if (streaming() && panel_.primary) {
      auto stopped = panel_.primary();
      co_await std::move(stopped);
      if (!alive) co_return std::nullopt;
      if (streaming()) co_return QStringLiteral("停止失败，请重试");
    }
    co_return std::nullopt;
  }
  if (name == QLatin1String("segment")) {
    auto made = newSegment();
    co_return co_await std::move(made);
  }
  if (name == QLatin1String("summary")) {
    // Checked before the panel is asked, so an empty transcript gives a message and not a summary
    // request.
    if (panel_.transcript->entries().empty()) co_return QStringLiteral("还没有可总结的内容");
    if (panel_.askSummary) panel_.askSummary();
    co_return std::nullopt;
  }
  co_return QStringLiteral("未知命令：") + name;
}

QCoro::Task<std::optional<QString>> BridgeCallbacks::newSegment() {
  const std::optional<qint64> session = panel_.sessionId ? panel_.sessionId() : std::nullopt;
  if (!session) co_return QStringLiteral("请先开始记录");
  const AliveToken alive = alive_.token();
  // A shared reference of its own, so the core outlives the waits even if this object does not.
  std::shared_ptr<CoreClient> core = panel_.core;
  auto listed = core->listSegments(*session);
  const QList<SegmentInfo> segments = co_await std::move(listed);
  if (!alive) co_return std::nullopt;
  const auto& entries = panel_.transcript->entries();
  // The new segment begins where the last caption ends, or at 0 in an empty transcript. With two
  // segments and a last caption ending at 95 000, it gets number 3 and starts at 95 000.
  const qint64 startMs = entries.empty() ? 0 : entries.back()->endMs;
  const QString title = QStringLiteral("分段 %1").arg(segments.size() + 1);
  auto created = core->createSegment(*session, title, startMs);
  co_await std::move(created);
  if (!alive) co_return std::nullopt;
  // Added only after the core has created the segment; if that throws, no marker is left in the
  // transcript.
  panel_.transcript->addSegmentMarker(title);
  co_return std::nullopt;
}

// --- page questions and context -------------------------------------------------------------

QCoro::Task<std::optional<QString>> BridgeCallbacks::_handlePageAsk(QString question, QString selection,
                                                                    QVariantMap page) {
  const LlmConfig config = panel_.llmConfig ? panel_.llmConfig() : LlmConfig::load();
  // Without a key no request is sent, and the reason comes back as the answer.
  if (config.apiKey.isEmpty()) co_return QStringLiteral("AI 暂不可用（未配置密钥）");
  QStringList lines;
  const QString title = page.value(QStringLiteral("title")).toString();
  const QString url = page.value(QStringLiteral("url")).toString();
  if (!title.isEmpty()) lines << QStringLiteral("页面标题：") + title;
  if (!url.isEmpty()) lines << QStringLiteral("网址：") + url;
  if (!selection.trimmed().isEmpty()) lines << QStringLiteral("选中内容：\n") + selection.trimmed();
  if (!question.trimmed().isEmpty()) lines << QStringLiteral("问题：") + question.trimmed();
  // Only parts with content were added, so an empty list means that title, address, selection and
  // question are all missing.
  if (lines.isEmpty()) co_return QStringLiteral("没有可用的内容");
  auto answer = LlmService::template_(config, QStringLiteral("你是会议中的 AI 助手，用简洁的中文回答，必要时分点。"),
                                      lines, QStringLiteral("网页上下文"));
  co_return co_await std::move(answer);
}

void BridgeCallbacks::_handlePageContext(const QVariantMap& page) {
  const QString title = page.value(QStringLiteral("title")).toString().trimmed();
  // A blank title gives nothing to match groups against.
  if (title.isEmpty()) return;
  detach(SpeakerGroups::autoMatch(panel_.core, panel_.prefs, title), "speaker groups from the page title");
}

// --- pushes ------------------------------------------------------------------------------------

void BridgeCallbacks::syncBridge() {
  // Callbacks that are not set count as no session, no title and not transcribing, so a partly
  // filled panel can still be synced.
  const std::optional<qint64> session = panel_.sessionId ? panel_.sessionId() : std::nullopt;
  bridge_.updateStatus(panel_.transcribing && panel_.transcribing(),
                       panel_.sessionTitle ? panel_.sessionTitle() : std::nullopt,
                       session ? std::optional<QString>(QString::number(*session)) : std::nullopt);
}

void BridgeCallbacks::maybeAutoAnnounce() {
  if (!bridge_.autoAnnounce()) return;
  // Monotonic time, so setting the system clock neither blocks nor repeats an announcement.
  const qint64 now = clock().monotonicMs();
  if (lastAnnounceAt_ && now - *lastAnnounceAt_ < kAnnounceEveryMs) return;
  // The interval counts from here, not from the delayed announcement, so calls during the delay
  // are refused too; a refused call does not extend the interval.
  lastAnnounceAt_ = now;
  // Held in a member so that the timer lasts through the delay and goes away with this object,
  // whose `this` it captures.
  announceTimer_ = clock().start(Millis(kAnnounceDelayMs), false, [this] { bridge_.announceNow(true); });
}

}  // namespace parlivo
