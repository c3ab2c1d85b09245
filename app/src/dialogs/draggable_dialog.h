// Modal dialogs that the user can move by their handle. `showDraggableDialog` opens the box that
// `builder` makes over the window of `context`, with a barrier (a tap on it closes the dialog
// with no result) and a fresh `DialogDrag`, and completes with the result the box closed with
// (an invalid QVariant for none). The box component may declare `drag` (DialogDrag) and `dialog`
// (DialogSession, whose done(result) closes it); both are set when it is made, with the given
// properties.
//
// QML callers use the singleton: DialogService.showDraggableDialog(item, component, {props},
// function (result) {...}, barrierColor).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "dialogs/dialog_drag.h"

namespace parlivo {

struct DialogOutcome;

// One shown dialog: its offset, its box and its result.
class DialogSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("opened by showDraggableDialog")
  Q_PROPERTY(parlivo::DialogDrag* drag READ drag CONSTANT)
  Q_PROPERTY(bool finished READ isFinished NOTIFY finishedChanged)

 public:
  explicit DialogSession(QObject* parent = nullptr);
  ~DialogSession() override;

  DialogDrag* drag() const { return drag_; }
  QQuickItem* box() const { return box_; }
  QObject* route() const { return route_; }
  bool isFinished() const;

  // Closes the dialog with `result`; later calls do nothing.
  Q_INVOKABLE void done(const QVariant& result = QVariant());
  // Closes it with no result (the barrier, Escape).
  Q_INVOKABLE void dismiss() { done(QVariant()); }

  // Completes (on a later turn of the event loop) with the result.
  QCoro::Task<QVariant> result();

 signals:
  void finishedChanged();

 public:
  // The shown route and its box (openDraggableDialog).
  void setShown(QObject* route, QQuickItem* box) {
    route_ = route;
    box_ = box;
  }

 private:
  DialogDrag* drag_;
  QPointer<QQuickItem> box_;
  QPointer<QObject> route_;
  std::shared_ptr<DialogOutcome> outcome_;
};

// Opens the dialog and returns its session (owned by the window; gone after it closes), or null
// when the box cannot be made (logged).
DialogSession* openDraggableDialog(QQuickItem* context, QQmlComponent* builder, QVariantMap properties = {},
                                   std::optional<QColor> barrierColor = std::nullopt);

QCoro::Task<QVariant> showDraggableDialog(QQuickItem* context, QQmlComponent* builder, QVariantMap properties = {},
                                          std::optional<QColor> barrierColor = std::nullopt);
// The same with the box's QML file, made in `engine`.
QCoro::Task<QVariant> showDraggableDialog(QQmlEngine* engine, QQuickItem* context, QUrl boxUrl,
                                          QVariantMap properties = {},
                                          std::optional<QColor> barrierColor = std::nullopt);

// The QML face of showDraggableDialog.
class DialogService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // `onResult` (optional) is called with the result, undefined for none. `barrierColor`: a colour,
  // or nothing for the default barrier.
  Q_INVOKABLE void showDraggableDialog(QQuickItem* context, QQmlComponent* builder, const QVariantMap& properties = {},
                                       const QJSValue& onResult = {}, const QVariant& barrierColor = {});
};

}  // namespace parlivo
