// The interface-wide light-theme flag: true while the light theme is shown. The root screen
// sets it on every rebuild; every screen and every colour lookup in C++ reads it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

class QJSEngine;
class QQmlEngine;

namespace parlivo {

class ThemeFlag : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool light READ light NOTIFY lightChanged)

 public:
  // The one flag of the process.
  static ThemeFlag& instance();
  static bool isLight() { return instance().light(); }
  // Only the root screen calls this.
  static void setLight(bool light);

  bool light() const { return light_; }

  // QML gets the process's flag, never a copy.
  static ThemeFlag* create(QQmlEngine*, QJSEngine*);

 signals:
  void lightChanged();

 private:
  ThemeFlag() = default;
  bool light_ = false;
};

}  // namespace parlivo
