// Open and save dialogs: shown without blocking, answered with the chosen path (a save dialog
// adds the filter's suffix to a typed name), or none when cancelled; where they open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/widget_file_dialogs.h"
#include "test_support.h"

namespace parlivo::host {
namespace {

using parlivo::testing::waitUntil;

QFileDialog* shownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

// Runs the task while `act` answers the dialog it shows; returns the task's result.
std::optional<QString> answer(QCoro::Task<std::optional<QString>> task, const std::function<void(QFileDialog*)>& act) {
  std::optional<std::optional<QString>> result;
  [](QCoro::Task<std::optional<QString>> t, std::optional<std::optional<QString>>& r) -> QCoro::Task<> {
    r = co_await t;
  }(std::move(task), result);
  QFileDialog* dialog = nullptr;
  EXPECT_TRUE(waitUntil([&] { return (dialog = shownDialog()) != nullptr; }));
  EXPECT_FALSE(result.has_value()) << "the dialog must not block until it is answered";
  if (dialog) act(dialog);
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
  return result.value_or(std::nullopt);
}

class FileDialogsTest : public ::testing::Test {
 protected:
  parlivo::testing::TempHome home;  // where the dialogs open first
  WidgetFileDialogs dialogs;
  QTemporaryDir dir;
};

TEST_F(FileDialogsTest, SaveAnswersTheTypedPathWithTheFiltersSuffix) {
  const auto chosen =
      answer(dialogs.saveFile(QStringLiteral("导出 Markdown 文件"), QStringLiteral("meeting.md"),
                              {QStringLiteral("Markdown (*.md)")}),
             [&](QFileDialog* d) {
               EXPECT_EQ(d->windowTitle(), QStringLiteral("导出 Markdown 文件"));
               EXPECT_EQ(d->labelText(QFileDialog::Accept), QStringLiteral("保存"));
               EXPECT_EQ(d->labelText(QFileDialog::Reject), QStringLiteral("取消"));
               EXPECT_EQ(d->labelText(QFileDialog::FileName), QStringLiteral("文件名："));
               d->grab().save(parlivo::testing::screenshotDir() + QStringLiteral("/file-dialog-save.png"));
               EXPECT_TRUE(d->selectedFiles().value(0).endsWith(QStringLiteral("/meeting.md")));
               d->setDirectory(dir.path());
               d->selectFile(dir.filePath(QStringLiteral("notes")));
               QMetaObject::invokeMethod(d, "accept");
             });
  EXPECT_EQ(chosen, dir.filePath(QStringLiteral("notes.md")));
}

TEST_F(FileDialogsTest, OpenAnswersAnExistingFile) {
  const QString file = dir.filePath(QStringLiteral("backup.json"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const auto chosen =
      answer(dialogs.openFile(QStringLiteral("Restore"), {QStringLiteral("JSON (*.json)")}), [&](QFileDialog* d) {
        EXPECT_EQ(d->labelText(QFileDialog::Accept), QStringLiteral("打开"));
        d->setDirectory(dir.path());
        d->selectFile(file);
        QMetaObject::invokeMethod(d, "accept");
      });
  EXPECT_EQ(chosen, file);
}

// A dialog opens in the home folder, not in the working directory; then in the folder of the
// last path chosen (by a save or an open) while it exists; a cancel changes nothing.
TEST_F(FileDialogsTest, DialogsOpenAtHomeThenInTheLastFolderUsed) {
  QTemporaryDir work;
  const QString oldCwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  // Folders compared as text, so that a failure prints them.
  const auto real = [](const QString& path) { return QFileInfo(path).canonicalFilePath().toStdString(); };
  const auto folderOf = [&](QFileDialog* d) { return real(d->directory().absolutePath()); };
  const std::string homeFolder = real(home.path());

  const auto save = [&](const std::function<void(QFileDialog*)>& act) {
    return answer(dialogs.saveFile(QStringLiteral("导出 Markdown 文件"), QStringLiteral("周会-20260314-0930.md"),
                                   {QStringLiteral("Markdown (*.md)")}),
                  act);
  };
  EXPECT_FALSE(save([&](QFileDialog* d) {
    EXPECT_EQ(folderOf(d), homeFolder);
    EXPECT_EQ(d->selectedFiles().value(0), QDir(d->directory()).filePath(QStringLiteral("周会-20260314-0930.md")));
    d->reject();
  }));

  QTemporaryDir exports;
  const std::string exportFolder = real(exports.path());
  const auto chosen = save([&](QFileDialog* d) {
    EXPECT_EQ(folderOf(d), homeFolder) << "a cancel leaves the start folder";
    d->setDirectory(exports.path());
    d->selectFile(exports.filePath(QStringLiteral("周会.md")));
    QMetaObject::invokeMethod(d, "accept");
  });
  EXPECT_EQ(chosen, exports.filePath(QStringLiteral("周会.md")));
  EXPECT_FALSE(save([&](QFileDialog* d) {
    EXPECT_EQ(folderOf(d), exportFolder);
    EXPECT_EQ(QFileInfo(d->selectedFiles().value(0)).fileName(), QStringLiteral("周会-20260314-0930.md"));
    d->reject();
  }));
  EXPECT_FALSE(answer(dialogs.openFile(QStringLiteral("Restore"), {}), [&](QFileDialog* d) {
    EXPECT_EQ(folderOf(d), exportFolder);
    d->reject();
  }));

  // The last folder is gone: home again.
  ASSERT_TRUE(exports.remove());
  EXPECT_FALSE(save([&](QFileDialog* d) {
    EXPECT_EQ(folderOf(d), homeFolder);
    d->reject();
  }));
  QDir::setCurrent(oldCwd);
}

TEST_F(FileDialogsTest, CancelAnswersNothing) {
  const auto chosen = answer(dialogs.saveFile(QStringLiteral("Export"), QStringLiteral("meeting.md"), {}),
                             [](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(chosen.has_value());
}

}  // namespace
}  // namespace parlivo::host
