// The offset by which the user has dragged a dialog away from its centred place. One per shown
// dialog, starting at (0, 0), unbounded.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>

namespace parlivo {

class DialogDrag : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QPointF offset READ offset WRITE setOffset NOTIFY offsetChanged)

 public:
  using QObject::QObject;

  QPointF offset() const { return offset_; }
  void setOffset(QPointF offset) {
    if (offset == offset_) return;
    offset_ = offset;
    emit offsetChanged();
  }
  Q_INVOKABLE void moveBy(qreal dx, qreal dy) { setOffset(offset_ + QPointF(dx, dy)); }

 signals:
  void offsetChanged();

 private:
  QPointF offset_;
};

}  // namespace parlivo
