#include "transcript/store_health.h"

#include <utility>

#include "parlivo/log.h"

namespace parlivo {

void StoreHealth::sessionOpened(qint64 id) {
  if (id == 0) {
    setProblem(Problem::Unavailable, QStringLiteral("the database cannot be opened"));
  } else if (problem_ == Problem::Unavailable) {
    setProblem(Problem::None, {});
  }
}

void StoreHealth::storeChecked(bool available) {
  if (!available) {
    setProblem(Problem::Unavailable, QStringLiteral("the database cannot be opened"));
  } else if (problem_ == Problem::Unavailable) {
    setProblem(Problem::None, {});
  }
}

void StoreHealth::saveFailed(const QString& error) {
  // Nothing is written while the store is unavailable; that stays the reason shown.
  if (problem_ == Problem::Unavailable) return;
  const bool full = error.contains(QStringLiteral("disk is full"), Qt::CaseInsensitive) ||
                    error.contains(QStringLiteral("No space left"), Qt::CaseInsensitive);
  // The store's refusal of a file removed or replaced while it was open.
  const bool lost = error.contains(QStringLiteral("removed or replaced while it was open"));
  setProblem(full ? Problem::DiskFull : lost ? Problem::FileLost : Problem::SaveFailed, error);
}

void StoreHealth::saveSucceeded() {
  // A save "succeeds" without a store too (nothing is kept): only failed saves are cleared.
  if (problem_ == Problem::DiskFull || problem_ == Problem::FileLost || problem_ == Problem::SaveFailed)
    setProblem(Problem::None, {});
}

QString StoreHealth::bannerText() const {
  switch (problem_) {
    case Problem::None:
      break;
    case Problem::Unavailable:
      return QStringLiteral("会议记录没有保存：数据库无法打开");
    case Problem::DiskFull:
      return QStringLiteral("会议记录没有保存：磁盘已满");
    case Problem::FileLost:
      return QStringLiteral("会议记录没有保存：数据库文件被移走或替换了，请重启 Parlivo");
    case Problem::SaveFailed:
      return QStringLiteral("会议记录没有保存：写入数据库失败");
  }
  return {};
}

void StoreHealth::setProblem(Problem next, const QString& why) {
  if (next == problem_) return;
  problem_ = next;
  if (next != Problem::None && !std::exchange(logged_[int(next)], true)) {
    logLine(QStringLiteral("[session] the meeting is not being saved: ") + why);
  }
  emit changed();
}

}  // namespace parlivo
