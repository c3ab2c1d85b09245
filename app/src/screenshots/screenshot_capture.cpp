/*
 * Has an outside program write a picture of a screen area and enters that picture in the
 * transcript with its recognised text. capture() needs a session id and a fresh path first, then
 * awaits runSelectionTool() and, once that has left a usable file, addImage(). The panel can go
 * away during either await, so its mounted() is asked again before the transcript or a toast is
 * touched.
 */
#include "screenshots/screenshot_capture.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>

#include "async/clock.h"
#include "host_clients/ocr_service.h"
#include "parlivo/log.h"
#include "screenshots/screenshot_files.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

QStringList ScreenshotCapture::selectionTool{QStringLiteral("maim"), QStringLiteral("--select")};
std::chrono::milliseconds ScreenshotCapture::toolTimeout{10 * 60 * 1000};

namespace {

// Resumes the awaiting coroutine once the process has ended or could not start; a process that
// runs longer than `timeout` is killed.
class ProcessEnd {
 public:
  ProcessEnd(QProcess& process, std::chrono::milliseconds timeout) : process_(process), timeout_(timeout) {}
  // A start that fails inside start() has already emitted its signals; suspending then would wait
  // for one that no longer comes.
  bool await_ready() const { return process_.state() == QProcess::NotRunning; }
  void await_suspend(std::coroutine_handle<> handle) {
    // Each connection holds its own copy of the lambda, so the flag is shared on the heap: the
    // handle may be resumed only once.
    auto resumed = std::make_shared<bool>(false);
    auto resume = [handle, resumed] {
      if (*resumed) return;
      *resumed = true;
      handle.resume();
    };
    // Queued, so the coroutine does not continue inside the process's own signal: it may finish
    // and destroy the QProcess.
    QObject::connect(&process_, &QProcess::finished, &process_, resume, Qt::QueuedConnection);
    QObject::connect(
        &process_, &QProcess::errorOccurred, &process_,
        [resume](QProcess::ProcessError e) {
          // Other errors are left alone: a crash is still followed by finished, a failed start is
          // not.
          if (e == QProcess::FailedToStart) resume();
        },
        Qt::QueuedConnection);
    QProcess* process = &process_;
    // With the process as context, the timer lapses when the process is destroyed first. A kill
    // ends in CrashExit, which runSelectionTool() reports as false.
    QTimer::singleShot(timeout_, &process_, [process] { process->kill(); });
  }
  void await_resume() const {}

 private:
  QProcess& process_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

QCoro::Task<bool> ScreenshotCapture::runSelectionTool(QString path) {
  // Copied, so a change to the static setting during the await cannot affect this run or its log
  // line.
  const QStringList tool = selectionTool;
  if (tool.isEmpty()) co_return false;
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setStandardOutputFile(QProcess::nullDevice());
  QStringList arguments = tool.mid(1);
  arguments << path;
  process->start(tool.first(), arguments);
  ProcessEnd ended(*process, toolTimeout);  // a local: GCC 12 destroys a temporary awaiter twice
  co_await ended;
  if (process->error() == QProcess::FailedToStart) {
    logLine(QStringLiteral("[shot] cannot start %1: %2").arg(tool.first(), process->errorString()));
    co_return false;
  }
  if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) co_return false;
  const QFileInfo file(path);
  co_return file.isFile() && file.size() > 0;
}

QCoro::Task<> ScreenshotCapture::capture(ShotPanel panel) {
  const std::optional<qint64> session = panel.sessionId ? panel.sessionId() : std::nullopt;
  if (!session) {
    if (panel.toast) panel.toast(QStringLiteral("请先开始记录，再截取屏幕"), false);
    co_return;
  }
  const qint64 now = panel.clock ? panel.clock->nowEpochMs() : systemClock().nowEpochMs();
  const std::optional<QString> path = newScreenshotPath(*session, now);
  if (!path) {
    logLine(QStringLiteral("[shot] no folder for screenshots"));
    co_return;
  }
  bool ok = false;
  try {
    auto run = runSelectionTool(*path);
    ok = co_await std::move(run);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // A failed or killed tool may have left a partial file behind.
    removeScreenshotFile(*path);
    co_return;
  }
  bool failed = false;
  try {
    auto added = addImage(panel, *path, QStringLiteral("已截取屏幕"));
    co_await std::move(added);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[shot] %1").arg(QString::fromUtf8(e.what())));
    failed = true;
  }
  if (failed && panel.toast && (!panel.mounted || panel.mounted()))
    panel.toast(QStringLiteral("截图失败，请重试"), false);
}

QCoro::Task<bool> ScreenshotCapture::addImage(ShotPanel panel, QString path, QString done) {
  if (panel.mounted && !panel.mounted()) co_return false;
  auto recognized = OcrService::recognize(path);
  const QString text = co_await std::move(recognized);
  // Checked anew because recognition takes time and the panel may have closed meanwhile.
  if ((panel.mounted && !panel.mounted()) || !panel.transcript) co_return false;
  const auto& entries = panel.transcript->entries();
  // Read after recognition, so entries added meanwhile count: with a newest entry ending at 42000
  // ms the image gets 42000, in an empty transcript 0.
  const qint64 endMs = entries.empty() ? 0 : entries.back()->endMs;
  panel.transcript->addScreenshot(path, text, endMs);
  if (panel.toast) panel.toast(done, true);
  if (panel.ensureAudio) panel.ensureAudio();
  co_return true;
}

}  // namespace parlivo
