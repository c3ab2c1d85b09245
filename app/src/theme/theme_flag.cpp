#include "theme/theme_flag.h"

#include <QJSEngine>

namespace parlivo {

ThemeFlag& ThemeFlag::instance() {
  // Never deleted: screens and QML engines may read it until the process ends.
  static ThemeFlag* flag = new ThemeFlag;
  return *flag;
}

void ThemeFlag::setLight(bool light) {
  ThemeFlag& flag = instance();
  if (flag.light_ == light) return;
  flag.light_ = light;
  emit flag.lightChanged();
}

ThemeFlag* ThemeFlag::create(QQmlEngine*, QJSEngine*) {
  ThemeFlag* flag = &instance();
  QJSEngine::setObjectOwnership(flag, QJSEngine::CppOwnership);
  return flag;
}

}  // namespace parlivo
