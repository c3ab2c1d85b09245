// Asks the user for a name (a session's or a segment's title): a dialog with one text field.
// The live panel talks to this interface so that tests can answer the prompts.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <optional>

namespace parlivo {

class NamePrompt {
 public:
  virtual ~NamePrompt() = default;
  // The text the user confirmed, trimmed; none when cancelled.
  virtual QCoro::Task<std::optional<QString>> promptName(QString title, QString initial) = 0;
};

// The prompt as a draggable dialog (NamePromptBox.qml) over the window of a context item.
// Without a context item every prompt counts as cancelled.
class DialogNamePrompt final : public NamePrompt {
 public:
  explicit DialogNamePrompt(QQmlEngine* engine, QQuickItem* context = nullptr);
  void setContext(QQuickItem* context) { context_ = context; }
  QCoro::Task<std::optional<QString>> promptName(QString title, QString initial) override;

 private:
  QPointer<QQmlEngine> engine_;
  QPointer<QQuickItem> context_;
};

}  // namespace parlivo
