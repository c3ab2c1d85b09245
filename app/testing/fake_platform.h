// Platform services for tests: preferences in memory (writes can be made to fail), a window
// that records what was asked of it, hot keys pressed by the test, scripted screens and file
// dialogs, and a program life whose status item and quits the test sets and counts.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <deque>

#include "parlivo/platform.h"

namespace parlivo::testing {

class FakePreferences final : public Preferences {
 public:
  QJsonValue value(const QString& key) const override { return values.value(key); }
  bool setValue(const QString& key, const QJsonValue& v) override;
  bool remove(const QString& key) override;
  QStringList keys() const override { return values.keys(); }

  QJsonObject values;
  bool failWrites = false;  // memory still changes, the write reports failure
  int writes = 0;
};

class FakeWindowManager final : public WindowManager {
  Q_OBJECT
 public:
  bool isVisible() const override { return visible; }
  bool isMinimized() const override { return minimized; }
  bool isMaximized() const override { return maximized; }
  bool isFullScreen() const override { return fullScreen; }
  QSize size() const override { return size_; }
  QPoint position() const override { return position_; }

  void setSize(QSize s) override;
  void setPosition(QPoint p) override;
  void setMinimumSize(QSize s) override;
  void setResizable(bool r) override;
  void setAlwaysOnTop(bool t) override;
  void setTitleBarHidden(bool hidden, bool buttonsVisible) override;
  void setSkipTaskbar(bool skip) override;
  void setHasShadow(bool shadow) override;
  void setFullScreen(bool f) override;
  void unmaximize() override;
  void restore() override;
  void show() override;
  void hide() override;
  void focus() override;
  void startDragging() override;
  void setPreventClose(bool prevent) override;
  bool setIgnoreMouseEvents(bool ignore, QRect interactiveRect) override;
  void whenReadyToShow(std::function<void()> ready) override;

  // Simulates the close button: hides only when prevent-close is off.
  void requestClose();
  // Calls the waiting ready callbacks (when `autoReady` is off).
  void becomeReady();

  QStringList log;  // "setSize 400x720", "show", ...
  bool visible = false, minimized = false, maximized = false, fullScreen = false;
  bool preventClose = false, alwaysOnTop = false, resizable = true;
  bool ignoringMouse = false;
  QRect interactiveRect;
  bool failIgnoreMouse = false;
  bool autoReady = true;
  QSize minimumSize;

 private:
  QSize size_{800, 600};
  QPoint position_{0, 0};
  std::vector<std::function<void()>> ready_;
};

class FakeHotKeys final : public HotKeys {
 public:
  bool registerHotKey(const QString& sequence, std::function<void()> pressed) override;
  void unregisterHotKey(const QString& sequence) override { keys.remove(sequence); }
  void unregisterAll() override { keys.clear(); }
  bool press(const QString& sequence);  // false when not registered

  QHash<QString, std::function<void()>> keys;
  QStringList refuse;  // sequences whose registration fails
};

class FakeScreens final : public Screens {
 public:
  QList<ScreenInfo> screens() const override { return list; }
  ScreenInfo primary() const override { return list.isEmpty() ? ScreenInfo{} : list.first(); }
  QPoint cursorPosition() const override { return cursor; }

  QList<ScreenInfo> list{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
  QPoint cursor{100, 100};
};

class FakeFileDialogs final : public FileDialogs {
 public:
  QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList filters) override;
  QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) override;

  std::deque<std::optional<QString>> answers;  // next answers; none left = cancelled
  QStringList asked;                           // suggested names / titles asked for
  QStringList titles;                          // the save dialogs' titles
  QList<QStringList> askedFilters;             // the save dialogs' filters
};

class FakeLifecycle final : public AppLifecycle {
  Q_OBJECT
 public:
  bool hasStatusItem() const override { return statusItem; }
  void quit() override { ++quits; }
  // The user asks to quit (the tray's entry, Ctrl+Q).
  void requestQuit() { emit quitRequested(); }

  bool statusItem = true;
  int quits = 0;
};

class FakePlatform final : public Platform {
 public:
  Preferences& preferences() override { return prefs; }
  WindowManager& window() override { return windowManager; }
  HotKeys& hotKeys() override { return keys; }
  Screens& screens() override { return screenList; }
  FileDialogs& files() override { return dialogs; }
  AppLifecycle& lifecycle() override { return life; }

  FakePreferences prefs;
  FakeWindowManager windowManager;
  FakeHotKeys keys;
  FakeScreens screenList;
  FakeFileDialogs dialogs;
  FakeLifecycle life;
};

}  // namespace parlivo::testing
