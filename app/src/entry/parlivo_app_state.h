// The state of the root screen `ParlivoApp`: the appearance setting, the system's appearance and
// the theme chosen from both. Every rebuild sets the light-theme flag first, then tells the
// screen (`rebuilt`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>

#include "theme/appearance_mode.h"

namespace parlivo {

class AppContext;
class Preferences;
class SystemAppearance;

class ParlivoAppState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the interface entry")
  Q_PROPERTY(parlivo::UiModes::UiMode mode READ mode NOTIFY rebuilt)
  Q_PROPERTY(bool systemLight READ systemLight NOTIFY rebuilt)
  Q_PROPERTY(bool light READ light NOTIFY rebuilt)
  Q_PROPERTY(QColor canvasColor READ canvasColor NOTIFY rebuilt)
  Q_PROPERTY(int themeAnimationMs READ themeAnimationMs CONSTANT)
  Q_PROPERTY(parlivo::AppContext* context READ context CONSTANT)

 public:
  static constexpr int kThemeAnimationMs = 200;

  ParlivoAppState(Preferences& prefs, SystemAppearance& appearance, AppContext* context = nullptr,
                  QObject* parent = nullptr);

  UiMode mode() const { return mode_; }
  bool systemLight() const { return systemLight_; }
  // The theme shown: light for `light`, or for `system` while the system is light.
  bool light() const;
  QColor canvasColor() const;
  int themeAnimationMs() const { return kThemeAnimationMs; }
  AppContext* context() const { return context_; }
  int buildCount() const { return builds_; }

  // The screen was inserted: follow the system's appearance, read it, load the stored mode.
  // Only the first call counts.
  Q_INVOKABLE void attach();
  // Reads "ov-ui-mode" and rebuilds with it.
  void _loadMode();
  // Rebuilds with `mode` at once, then stores it; a failed write changes nothing on screen.
  Q_INVOKABLE void _setMode(parlivo::UiModes::UiMode mode);

 signals:
  void rebuilt();

 private:
  void onSystemAppearanceChanged();
  void rebuild();

  Preferences& prefs_;
  SystemAppearance& appearance_;
  AppContext* context_;
  UiMode mode_ = UiMode::Dark;
  bool systemLight_ = false;
  bool attached_ = false;
  int builds_ = 0;
};

}  // namespace parlivo
