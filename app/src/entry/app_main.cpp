#include "parlivo/app.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "bridge/core_client.h"
#include "bridge/native_core_binding.h"
#include "common/log.h"

namespace parlivo {

QCoro::Task<> appMain(AppHost host) {
  std::shared_ptr<CoreBinding> binding = host.core ? host.core : NativeCoreBinding::open();
  auto core = std::make_shared<CoreClient>(binding);
  co_await core->initApp();

  host.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(host.engine, QUrl(QStringLiteral("qrc:/qt/qml/Parlivo/ParlivoApp.qml")));
  QObject* root = component.create();
  if (!root) {
    logLine(QStringLiteral("[app] cannot build the root screen: %1").arg(component.errorString()));
    co_return;
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    item->setParentItem(host.window->contentItem());
    item->setParent(host.window);
  }
}

}  // namespace parlivo
