/*
 * Both dialogs go through askText, which shows a QML box for the context item and waits for its
 * result. The note is trimmed afterwards, while the hot word is passed on unchanged.
 */
#include "ai_bar/panel_dialogs.h"

#include <QQmlEngine>

#include "dialogs/draggable_dialog.h"

namespace parlivo {
namespace {

QCoro::Task<std::optional<QString>> askText(QPointer<QQuickItem> context, QUrl box) {
  QQmlEngine* engine = context ? qmlEngine(context.data()) : nullptr;
  if (!engine) co_return std::nullopt;
  auto shown = showDraggableDialog(engine, context.data(), box);
  const QVariant result = co_await std::move(shown);
  // The item may be destroyed during the wait, which sets the QPointer to null, so it is tested a
  // second time.
  if (!context || !result.isValid() || result.isNull()) co_return std::nullopt;
  co_return result.toString();
}

}  // namespace

QCoro::Task<std::optional<QString>> showNoteDialog(QPointer<QQuickItem> context) {
  auto asked = askText(context, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/NoteBox.qml")));
  std::optional<QString> text = co_await std::move(asked);
  // A note of spaces only becomes an empty string, which is still a result and not a cancel.
  if (text) text = text->trimmed();
  co_return text;
}

QCoro::Task<std::optional<QString>> showHotwordDialog(QPointer<QQuickItem> context) {
  auto asked = askText(context, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/HotwordBox.qml")));
  co_return co_await std::move(asked);
}

}  // namespace parlivo
