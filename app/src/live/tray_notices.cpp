/*
 * Turns phase changes into tray notices and holds back repeats: phaseChanged() picks the kind and
 * the text, and notify() sends it unless the same key was sent within its cool-down.
 */
#include "live/tray_notices.h"

#include "async/clock.h"
#include "async/detach.h"
#include "host_clients/tray_service.h"
#include "live/status_texts.h"

namespace parlivo {

void TrayNotices::notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs) {
  const qint64 t = clock_.nowEpochMs();
  auto it = sentAt_.constFind(key);
  // A refused call leaves the stored time alone, so the cool-down counts from the last notice
  // sent: with 120 000 ms, one sent at 0 blocks a repeat at 119 999 but not at 120 000.
  if (it != sentAt_.cend() && t - *it < cooldownMs) return;
  sentAt_.insert(key, t);
  detach(TrayService::notify(title, body), "tray notice");
}

void TrayNotices::phaseChanged(Phase old, Phase next, const std::optional<QString>& status) {
  const bool wasError = old == Phase::NetError || old == Phase::TaskError;
  const bool isError = next == Phase::NetError || next == Phase::TaskError;
  // Only the step into an error counts; going from one error phase to the other gives no second
  // notice.
  if (isError && !wasError) {
    const bool net = next == Phase::NetError;
    const QString body = serviceErrorText(status).value_or(net ? QStringLiteral("网络不可达，音频已暂存；恢复后会自动补传。")
                                                               : QStringLiteral("识别服务出错，请打开窗口查看并重试。"));
    notify(QStringLiteral("error"), net ? QStringLiteral("网络异常") : QStringLiteral("识别异常"), body, 60'000);
  }
  if (next == Phase::Transcribing && wasError)
    notify(QStringLiteral("recovered"), QStringLiteral("已恢复识别"), QStringLiteral("识别服务已恢复正常。"), 120'000);
}

}  // namespace parlivo
