// Open and save dialogs: the widget QFileDialog (it takes a typed path), shown without blocking
// the event loop; the task completes when the user closes the dialog. A dialog opens in the
// folder of the last path chosen in one while that folder exists, else in the user's home
// folder (never in the working directory).
#pragma once

#include <QPointer>
#include <QWindow>

#include "parlivo/platform.h"

class QFileDialog;

namespace parlivo::host {

class WidgetFileDialogs final : public FileDialogs {
 public:
  // Dialogs stay above `parent` (the main window) when it is given.
  explicit WidgetFileDialogs(QWindow* parent = nullptr) : parent_(parent) {}

  QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList filters) override;
  QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) override;

  // Where the next dialog opens.
  QString startFolder() const;

 private:
  QCoro::Task<std::optional<QString>> ask(QFileDialog* dialog);

  QPointer<QWindow> parent_;
  QString lastFolder_;  // of the last chosen path, this run
};

}  // namespace parlivo::host
