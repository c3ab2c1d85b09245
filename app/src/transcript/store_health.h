// Whether the meeting is being saved. Two kinds of trouble reach the user as the panel's
// service-error banner: the store cannot be opened (found at start-up, or when begin_session
// gives 0, so no line is kept), or the saves of lines fail (a full disk, a read-only database,
// a database file removed or replaced under the program). Each kind is logged the first time it
// happens, not at every failed line. A later save that succeeds clears a failed save; a session
// that opens, or a store found available again, clears an unavailable store. Runs on the GUI
// thread.
#pragma once

#include <QObject>
#include <QString>

namespace parlivo {

class StoreHealth : public QObject {
  Q_OBJECT

 public:
  enum class Problem { None, Unavailable, DiskFull, FileLost, SaveFailed };

  explicit StoreHealth(QObject* parent = nullptr) : QObject(parent) {}

  // The id begin_session gave for the current session (0: the store cannot be opened).
  void sessionOpened(qint64 id);
  // What the store answered when asked whether it opens (at start-up).
  void storeChecked(bool available);
  // The outcome of one line's save: the core's error message, or success.
  void saveFailed(const QString& error);
  void saveSucceeded();

  Problem problem() const { return problem_; }
  // The banner's text; empty when the meeting is being saved.
  QString bannerText() const;

 signals:
  void changed();

 private:
  void setProblem(Problem next, const QString& why);

  Problem problem_ = Problem::None;
  bool logged_[5] = {};  // per Problem
};

}  // namespace parlivo
