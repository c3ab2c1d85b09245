/*
 * Calls change in-memory state that the test can read and set, and window operations such as show
 * or setSize also append text to one log, so a test can check both the result and the order.
 * Hot-key callbacks wait for the test to press them; ready callbacks wait for becomeReady or,
 * under autoReady, go through the event loop. File dialogs suspend once before taking the next
 * scripted answer, so their callers resume asynchronously.
 */
#include "fake_platform.h"

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QTimer>

namespace parlivo::testing {

bool FakePreferences::setValue(const QString& key, const QJsonValue& v) {
  // The value is stored and the write counted even when failWrites makes the result false.
  values.insert(key, v);
  ++writes;
  return !failWrites;
}

bool FakePreferences::remove(const QString& key) {
  values.remove(key);
  ++writes;
  return !failWrites;
}

static QString sizeText(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

void FakeWindowManager::setSize(QSize s) {
  size_ = s;
  log << QStringLiteral("setSize ") + sizeText(s);
}
void FakeWindowManager::setPosition(QPoint p) {
  position_ = p;
  log << QStringLiteral("setPosition %1,%2").arg(p.x()).arg(p.y());
}
void FakeWindowManager::setMinimumSize(QSize s) {
  minimumSize = s;
  log << QStringLiteral("setMinimumSize ") + sizeText(s);
}
void FakeWindowManager::setResizable(bool r) {
  resizable = r;
  // A bool is formatted as a number, so true logs as "setResizable 1".
  log << QStringLiteral("setResizable %1").arg(r);
}
void FakeWindowManager::setAlwaysOnTop(bool t) {
  alwaysOnTop = t;
  log << QStringLiteral("setAlwaysOnTop %1").arg(t);
}
void FakeWindowManager::setTitleBarHidden(bool hidden, bool buttonsVisible) {
  log << QStringLiteral("setTitleBarHidden %1 %2").arg(hidden).arg(buttonsVisible);
}
void FakeWindowManager::setSkipTaskbar(bool skip) { log << QStringLiteral("setSkipTaskbar %1").arg(skip); }
void FakeWindowManager::setHasShadow(bool shadow) { log << QStringLiteral("setHasShadow %1").arg(shadow); }
void FakeWindowManager::setFullScreen(bool f) {
  fullScreen = f;
  log << QStringLiteral("setFullScreen %1").arg(f);
}
void FakeWindowManager::unmaximize() {
  maximized = false;
  log << QStringLiteral("unmaximize");
}
void FakeWindowManager::restore() {
  minimized = false;
  log << QStringLiteral("restore");
}
void FakeWindowManager::show() {
  minimized = false;
  visible = true;
  log << QStringLiteral("show");
}
void FakeWindowManager::hide() {
  visible = false;
  log << QStringLiteral("hide");
}
void FakeWindowManager::focus() { log << QStringLiteral("focus"); }
void FakeWindowManager::startDragging() { log << QStringLiteral("startDragging"); }
void FakeWindowManager::setPreventClose(bool prevent) {
  preventClose = prevent;
  log << QStringLiteral("setPreventClose %1").arg(prevent);
}
bool FakeWindowManager::setIgnoreMouseEvents(bool ignore, QRect rect) {
  // Logged before the refusal, so a failed attempt shows in the log while ignoringMouse and
  // interactiveRect keep their old values.
  log << QStringLiteral("setIgnoreMouseEvents %1").arg(ignore);
  if (failIgnoreMouse) return false;
  ignoringMouse = ignore;
  interactiveRect = rect;
  return true;
}
void FakeWindowManager::whenReadyToShow(std::function<void()> ready) {
  if (autoReady) {
    // Queued, so ready runs after this function has returned and needs a running event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(ready), Qt::QueuedConnection);
    return;
  }
  ready_.push_back(std::move(ready));
}
void FakeWindowManager::requestClose() {
  if (preventClose) {
    emit closeRequested();
    return;
  }
  visible = false;
}
void FakeWindowManager::becomeReady() {
  // The list is taken out first: a callback may call whenReadyToShow again, and its new entry then
  // waits for the next becomeReady instead of growing the list being walked.
  auto waiting = std::move(ready_);
  ready_.clear();
  for (auto& f : waiting) f();
}

bool FakeHotKeys::registerHotKey(const QString& sequence, std::function<void()> pressed) {
  if (refuse.contains(sequence)) return false;
  keys.insert(sequence, std::move(pressed));
  return true;
}

bool FakeHotKeys::press(const QString& sequence) {
  auto it = keys.find(sequence);
  if (it == keys.end()) return false;
  // Called through a copy, since the callback may unregister its own sequence and so destroy the
  // stored function while it runs.
  auto fn = *it;
  fn();
  return true;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QString title, QString suggestedName,
                                                              QStringList filters) {
  asked << suggestedName;
  titles << title;
  askedFilters << filters;
  // The request is recorded before this suspension and the answer read after it, so a test can
  // still add an answer once the dialog is open.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (answers.empty()) co_return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  co_return a;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::openFile(QString title, QStringList) {
  // Titles go into asked here, where saveFile puts suggested names; both dialogs draw on the same
  // answers queue.
  asked << title;
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (answers.empty()) co_return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  co_return a;
}

}  // namespace parlivo::testing
