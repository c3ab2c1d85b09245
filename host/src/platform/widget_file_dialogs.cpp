/*
 * Each request builds a fresh QFileDialog, configures it for saving or opening, and passes it
 * through ask() to run(), which shows it and suspends until it finishes. The answer travels back
 * the same way: a path when the user accepts, nullopt on cancel. On the way ask() records the
 * path's folder in lastFolder_, the state the requests share, and startFolder() reads it for the
 * next dialog. The object must outlive a pending dialog, because ask() writes that member after it
 * resumes.
 */
#include "platform/widget_file_dialogs.h"

#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace parlivo::host {
namespace {

// The suffix a save dialog adds to a name typed without one: that of the first filter's first
// pattern when it is a plain "*.ext".
QString defaultSuffixOf(const QStringList& filters) {
  // The appended space lets a bare pattern end like one inside brackets: "*.png" and "PNG (*.png)"
  // both give "png". "All (*)" and a lone "*.tar.gz" match nothing, so no suffix is added.
  if (filters.isEmpty()) return {};
  static const QRegularExpression pattern(QStringLiteral(R"(\*\.([A-Za-z0-9]+)[ )])"));
  const auto match = pattern.match(filters.first() + ' ');
  return match.hasMatch() ? match.captured(1) : QString();
}

QCoro::Task<std::optional<QString>> run(QFileDialog* dialog, QWindow* parent) {
  // Becomes null if the dialog is destroyed while the coroutine is suspended; the result is then
  // nullopt.
  QPointer<QFileDialog> guard(dialog);
  // Qt's own dialog, which takes a typed path, also where a desktop offers another one.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // In the interface's language (Qt ships no translation of its own here).
  dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
  dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
  dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
  dialog->setLabelText(QFileDialog::Accept, dialog->acceptMode() == QFileDialog::AcceptSave ? QStringLiteral("保存")
                                                                                            : QStringLiteral("打开"));
  dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  if (parent) {
    // Creates the native window now; before that windowHandle() can be null and there would be
    // nothing to attach to the parent.
    dialog->winId();
    if (dialog->windowHandle()) dialog->windowHandle()->setTransientParent(parent);
  }
  dialog->open();
  const int result = co_await qCoro(dialog, &QFileDialog::finished);
  std::optional<QString> chosen;
  if (guard) {
    const QStringList files = guard->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty()) chosen = files.first();
    // Deferred, since the dialog may still be emitting finished() when the coroutine resumes.
    guard->deleteLater();
  }
  co_return chosen;
}

}  // namespace

QString WidgetFileDialogs::startFolder() const {
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
  return QDir::homePath();
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::ask(QFileDialog* dialog) {
  std::optional<QString> chosen = co_await run(dialog, parent_);
  // A cancelled dialog leaves the remembered folder as it was. Choosing "/data/a/x.png" stores
  // "/data/a".
  if (chosen) lastFolder_ = QFileInfo(*chosen).absolutePath();
  co_return chosen;
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::saveFile(QString title, QString suggestedName,
                                                                QStringList filters) {
  auto* dialog = new QFileDialog(nullptr, title, startFolder());
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  dialog->setDefaultSuffix(defaultSuffixOf(filters));
  if (!suggestedName.isEmpty()) dialog->selectFile(suggestedName);
  co_return co_await ask(dialog);
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::openFile(QString title, QStringList filters) {
  auto* dialog = new QFileDialog(nullptr, title, startFolder());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  co_return co_await ask(dialog);
}

}  // namespace parlivo::host
