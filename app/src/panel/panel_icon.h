// The interface's line icons, drawn from small SVG shapes in any colour and size (QML:
// `PanelIcon { name: "mic"; color: Tokens.faint }`). Unknown names draw nothing.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace parlivo {

class PanelIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit PanelIcon(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

  // The SVG document of an icon in a colour; empty for an unknown name.
  static QByteArray svgOf(const QString& name, const QColor& color);
  static bool known(const QString& name);

 signals:
  void changed();

 private:
  QString name_;
  QColor color_{Qt::black};
};

}  // namespace parlivo
