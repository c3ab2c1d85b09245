// Opening a QML panel over an area: the item fills `area` and follows its size, and owns the
// state object it is given as its one initial property.
#pragma once

#include <QQuickItem>
#include <QString>
#include <functional>

namespace parlivo {

// Builds qrc:/qt/qml/Parlivo/<qml_file> over `area` with the object made by `make_state` set as
// its `name` property (`name` also tags the log lines). `make_state` runs only once the area has
// an engine; the state is deleted when the panel cannot be built. Null on failure (logged).
QQuickItem* openPanelOver(QQuickItem* area, const QString& name, const QString& qml_file,
                          const std::function<QObject*()>& make_state);

}  // namespace parlivo
