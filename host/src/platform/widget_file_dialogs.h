// Open and save dialogs: the widget QFileDialog (it takes a typed path), shown without blocking
// the event loop; the task completes when the user closes the dialog.
#pragma once

#include <QPointer>
#include <QWindow>

#include "parlivo/platform.h"

namespace parlivo::host {

class WidgetFileDialogs final : public FileDialogs {
 public:
  // Dialogs stay above `parent` (the main window) when it is given.
  explicit WidgetFileDialogs(QWindow* parent = nullptr) : parent_(parent) {}

  QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList filters) override;
  QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) override;

 private:
  QPointer<QWindow> parent_;
};

}  // namespace parlivo::host
