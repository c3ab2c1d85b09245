#include "live/status_texts.h"

namespace parlivo {

std::optional<QString> serviceErrorText(const std::optional<QString>& status) {
  if (!status || status->isEmpty()) return std::nullopt;
  const QString lower = status->toLower();
  for (const char* word : {"task failed", "reconnecting", "session ended", "websocket", "task error"}) {
    if (lower.contains(QLatin1String(word))) return friendlyStatus(*status);
  }
  return std::nullopt;
}

QString friendlyStatus(const QString& line) {
  QString t = line.trimmed();
  if (t.startsWith(QStringLiteral("[stream] "))) t = t.mid(9).trimmed();
  const QString l = t.toLower();
  if (l.contains(QStringLiteral("idle_timeout")) || l.contains(QStringLiteral("idle for too long")))
    return QStringLiteral("识别服务长时间没有收到声音，会话已断开，请重新开始");
  if (const qsizetype at = l.indexOf(QStringLiteral("task failed")); at >= 0) {
    // The service's own reason (a wrong key, say) is what the user can act on.
    QString reason = t.mid(at + 11).trimmed();
    if (reason.startsWith(QLatin1Char(':'))) reason = reason.mid(1).trimmed();
    if (reason.isEmpty()) return QStringLiteral("识别服务出错了，请重新开始；如果反复出现，请检查网络后重试");
    return QStringLiteral("识别服务出错了：") + reason + QStringLiteral("。请重新开始；如果反复出现，请检查网络后重试");
  }
  if (l.startsWith(QStringLiteral("reconnecting"))) return QStringLiteral("网络中断，正在重连…");
  if (l.startsWith(QStringLiteral("session ended"))) return QStringLiteral("识别会话结束，正在恢复…");
  return QStringLiteral("识别服务暂时不可用，正在恢复…");
}

std::optional<Phase> phaseForStatus(const QString& s, Phase phase, bool anyLive, bool anyConnected) {
  // A reconnecting stream is still the meeting's: only streams that are gone change the phase
  // (the pill shows a lost connection by itself).
  const bool quietStreams = phase == Phase::Transcribing && !anyLive;
  if (s.contains(QStringLiteral("TaskFailed")) || s.contains(QStringLiteral("task failed"))) {
    if (quietStreams) return Phase::TaskError;
  } else if (s.contains(QStringLiteral("reconnecting")) || s.contains(QStringLiteral("session ended"))) {
    if (quietStreams)
      return Phase::NetError;
    else if (phase == Phase::NetError && anyConnected)  // the notice is another channel's
      return Phase::Transcribing;
  } else if (anyConnected && (phase == Phase::NetError || phase == Phase::TaskError)) {
    return Phase::Transcribing;
  }
  return std::nullopt;
}

}  // namespace parlivo
