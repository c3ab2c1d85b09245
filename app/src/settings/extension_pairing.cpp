#include "settings/extension_pairing.h"

#include <qcoro/qcoroprocess.h>

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <chrono>
#include <coroutine>

namespace parlivo {
namespace {

// co_await: resumes on a later turn of the event loop once the process's state has changed or
// the process is gone. stateChanged is a private signal: a queued connection would hand its
// slot a null QPrivateSignal, so it is taken directly and without arguments. Await it as a
// local (GCC 12 destroys a temporary awaiter twice).
class NextStateChange {
 public:
  explicit NextStateChange(QProcess* process) : process_(process) {}
  bool await_ready() const noexcept { return !process_; }
  void await_suspend(std::coroutine_handle<> h) {
    auto resume = [this, h] {
      QObject::disconnect(changed_);
      QObject::disconnect(gone_);
      QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    };
    changed_ = QObject::connect(process_.data(), &QProcess::stateChanged, resume);
    gone_ = QObject::connect(process_.data(), &QObject::destroyed, resume);
  }
  void await_resume() const noexcept {}

 private:
  QPointer<QProcess> process_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection gone_;
};

}  // namespace

QString ExtensionPairing::encodeUriComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QString ExtensionPairing::address(const QString& pairing) {
  return QStringLiteral("chrome-extension://") + kExtensionId + QStringLiteral("/options.html?pair=") +
         encodeUriComponent(pairing);
}

QCoro::Task<LaunchResult> ExtensionPairing::launch(QString program, QStringList args) {
  // Not owned by anything: a browser still running when the application ends must not be
  // killed with it. The object goes once the program has ended.
  QPointer<QProcess> process = new QProcess;
  process->setProgram(program);
  process->setArguments(args);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start();
  // Starting ends in Running, or in NotRunning when the program cannot be started.
  while (process && process->state() == QProcess::Starting) {
    NextStateChange change(process.data());
    co_await change;
  }
  if (!process) co_return LaunchResult{};
  if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
    process->deleteLater();
    co_return LaunchResult{};
  }
  bool finished = process->state() == QProcess::NotRunning;
  if (!finished) finished = co_await qCoro(process.data()).waitForFinished(std::chrono::milliseconds(graceMs));
  if (!process) co_return LaunchResult{true, -1};
  if (!finished) {
    QObject::connect(process.data(), &QProcess::finished, process.data(), &QObject::deleteLater);
    if (process->state() == QProcess::NotRunning) process->deleteLater();
    co_return LaunchResult{true, std::nullopt};
  }
  const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  process->deleteLater();
  co_return LaunchResult{true, code};
}

QCoro::Task<bool> ExtensionPairing::open(QString address, ProgramLauncher launcher) {
  if (!launcher) launcher = &ExtensionPairing::launch;
  for (const QString& browser : kBrowsers) {
    auto run = launcher(browser, QStringList{address});
    const LaunchResult result = co_await std::move(run);
    if (result.started && (!result.exitCode || *result.exitCode == 0)) co_return true;
  }
  co_return false;
}

}  // namespace parlivo
