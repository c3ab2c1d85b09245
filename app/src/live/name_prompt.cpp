/*
 * Shows a title and an initial text in a draggable dialog and turns its result into an optional
 * name.
 */
#include "live/name_prompt.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>

#include "dialogs/draggable_dialog.h"

namespace parlivo {

DialogNamePrompt::DialogNamePrompt(QQmlEngine* engine, QQuickItem* context) : engine_(engine), context_(context) {}

QCoro::Task<std::optional<QString>> DialogNamePrompt::promptName(QString title, QString initial) {
  // Both are QPointers, so an engine or item destroyed since construction reads as null here.
  if (!engine_ || !context_) co_return std::nullopt;
  const QVariantMap props{{QStringLiteral("title"), title}, {QStringLiteral("initialText"), initial}};
  QVariant result = co_await showDraggableDialog(engine_.data(), context_.data(),
                                                 QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/NamePromptBox.qml")), props);
  if (!result.isValid() || result.isNull()) co_return std::nullopt;
  // Confirmed blanks come back as an empty string, not as nullopt, so callers have to tell the two
  // apart.
  co_return result.toString().trimmed();
}

}  // namespace parlivo
