// The platform services the host hands to the interface: preferences, the main window,
// system-wide hot keys, screens and pointer, file dialogs, the program's life. All of them are used on the GUI
// thread only. Tests use fakes (app/testing/).
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace parlivo {

// Key-value preferences. Values are JSON booleans, numbers, texts or lists of texts. Reads come
// from memory; a write changes memory at once and reports whether it reached the disk.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual QJsonValue value(const QString& key) const = 0;  // Undefined when absent
  virtual bool setValue(const QString& key, const QJsonValue& value) = 0;
  virtual bool remove(const QString& key) = 0;
  virtual QStringList keys() const = 0;

  // Typed reads: the fallback when the key is absent or holds another type.
  bool contains(const QString& key) const;  // holds a value of any type
  std::optional<bool> boolValue(const QString& key) const;
  std::optional<QString> stringValue(const QString& key) const;
  std::optional<double> numberValue(const QString& key) const;
  std::optional<QStringList> stringListValue(const QString& key) const;
  std::optional<QByteArray> objectValue(const QString& key) const;  // an object, as its JSON text
  // Typed write.
  bool setStringListValue(const QString& key, const QStringList& list);
};

// The main window as the interface manages it.
class WindowManager : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~WindowManager() override = default;

  virtual bool isVisible() const = 0;
  virtual bool isMinimized() const = 0;
  virtual bool isMaximized() const = 0;
  virtual bool isFullScreen() const = 0;
  virtual QSize size() const = 0;
  virtual QPoint position() const = 0;

  virtual void setSize(QSize size) = 0;
  virtual void setPosition(QPoint topLeft) = 0;
  virtual void setMinimumSize(QSize size) = 0;
  virtual void setResizable(bool resizable) = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  virtual void setTitleBarHidden(bool hidden, bool buttonsVisible) = 0;
  virtual void setSkipTaskbar(bool skip) = 0;
  virtual void setHasShadow(bool shadow) = 0;
  virtual void setFullScreen(bool fullScreen) = 0;
  virtual void unmaximize() = 0;
  virtual void restore() = 0;  // un-minimise
  virtual void show() = 0;     // restores a minimised window first and activates it
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void startDragging() = 0;  // moves the window with the pointer until release

  // A close request only emits closeRequested while prevent-close is on.
  virtual void setPreventClose(bool prevent) = 0;

  // Click-through: while on, pointer input outside `interactiveRect` (window coordinates) goes
  // to the windows behind; moves are still reported to the window. Returns false on failure.
  virtual bool setIgnoreMouseEvents(bool ignore, QRect interactiveRect) = 0;

  // Calls `ready` once the window can be shown (at once when it already can).
  virtual void whenReadyToShow(std::function<void()> ready) = 0;

 signals:
  void closeRequested();
};

// System-wide hot keys ("Ctrl+Shift+M" style sequences).
class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Returns false when the key cannot be grabbed (taken by another program, no display).
  virtual bool registerHotKey(const QString& sequence, std::function<void()> pressed) = 0;
  virtual void unregisterHotKey(const QString& sequence) = 0;
  virtual void unregisterAll() = 0;
};

struct ScreenInfo {
  QRect frame;         // the display's full frame, global coordinates
  QRect visibleFrame;  // without panels and docks; equals frame when the display reports none
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual QList<ScreenInfo> screens() const = 0;
  virtual ScreenInfo primary() const = 0;
  virtual QPoint cursorPosition() const = 0;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or none when the user cancelled. `filters` in Qt's form ("Markdown (*.md)").
  virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                        QStringList filters) = 0;
  virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) = 0;
};

// The program's life on the desktop: whether a status item can bring a hidden window back,
// and the end of the program.
class AppLifecycle : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AppLifecycle() override = default;

  // A status item is shown, through which a hidden window comes back.
  virtual bool hasStatusItem() const = 0;
  // Ends the program once the current event-loop turn is over.
  virtual void quit() = 0;

 signals:
  // The user asked to end the program (the status item's quit entry, Ctrl+Q in the window). The
  // listener finishes its work and calls quit(); without one the host quits at once.
  void quitRequested();
  void statusItemChanged();
};

// What the host hands to the interface's entry.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Preferences& preferences() = 0;
  virtual WindowManager& window() = 0;
  virtual HotKeys& hotKeys() = 0;
  virtual Screens& screens() = 0;
  virtual FileDialogs& files() = 0;
  virtual AppLifecycle& lifecycle() = 0;
};

}  // namespace parlivo
