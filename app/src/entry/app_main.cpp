#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <stdexcept>

#include "async/clock.h"
#include "async/detach.h"
#include "config/lang_assist.h"
#include "config/remote_config.h"
#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "entry/app_context.h"
#include "entry/app_quit.h"
#include "entry/parlivo_app_state.h"
#include "entry/window_setup.h"
#include "host_clients/tray_service.h"
#include "parlivo/app.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"
#include "speakers/speaker_groups.h"
#include "theme/system_appearance.h"

namespace parlivo {
namespace {

const QUrl kRootUrl(QStringLiteral("qrc:/qt/qml/Parlivo/ParlivoApp.qml"));
// How long the end of the program waits for the store to write its log back.
constexpr int kWriteBackWaitMs = 2000;

// Builds `ParlivoApp` into the window's content.
void buildRootScreen(AppContext& context) {
  QQmlEngine* engine = context.engine();
  QQuickWindow* window = context.window();
  auto* appearance = new DesktopAppearance(&context);
  auto* state = new ParlivoAppState(context.platform().preferences(), *appearance, &context, &context);

  QQmlComponent component(engine, kRootUrl);
  // Completed inside the window's content, which has the window's size already (its first
  // resize event comes later): the screen is laid out once, at its size, and nothing of the
  // compact layout is made for a width of zero.
  window->contentItem()->setSize(window->size());
  QObject* root = component.beginCreate(engine->rootContext());
  auto* item = qobject_cast<QQuickItem*>(root);
  if (item) {
    component.setInitialProperties(root, {{QStringLiteral("appState"), QVariant::fromValue(state)}});
    item->setParentItem(window->contentItem());
  }
  if (root) component.completeCreate();
  if (!item || component.isError()) {
    delete root;
    throw std::runtime_error(
        QStringLiteral("cannot build the root screen: %1").arg(component.errorString().trimmed()).toStdString());
  }
  item->setParent(window);
  // The state goes with the screen, so that it outlives the screen's bindings.
  state->setParent(item);
  appearance->setParent(state);
  window->setTitle(QStringLiteral("Parlivo"));
}

}  // namespace

QCoro::Task<> appMain(AppHost host) {
  if (!host.engine || !host.window || !host.platform)
    throw std::invalid_argument("appMain needs the host's engine, window and platform");
  Clock& clock = host.clock ? *host.clock : systemClock();
  Platform& platform = *host.platform;

  // Bind the core and initialise it before any other core call.
  std::shared_ptr<CoreBinding> binding = host.core ? host.core : NativeCoreBinding::open();
  auto core = std::make_shared<CoreClient>(std::move(binding));
  auto init = core->initApp();
  co_await std::move(init);
  // The host ends the process without exit handlers once its event loop is over: before that,
  // the store writes its log back into the database file, which then holds everything alone.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, host.window, [core] {
    if (!core->writeBackLog(kWriteBackWaitMs))
      logLine(QStringLiteral("[app] the store's log was not written back before the end"));
  });

  // Closing the window only hides it while a status item can show it again; without one the
  // close ends the program (a running meeting stops first). The status item's quit entry and
  // Ctrl+Q end it in both cases.
  QPointer<WindowManager> window(&platform.window());
  AppLifecycle* lifecycle = &platform.lifecycle();
  auto* quit = new AppQuit(*lifecycle, window, clock, host.window);
  window->setPreventClose(true);
  QObject::connect(window, &WindowManager::closeRequested, quit, [window, lifecycle, quit] {
    if (lifecycle->hasStatusItem()) {
      if (window) window->hide();
    } else {
      logLine(QStringLiteral("[app] no status item to bring the window back: closing quits"));
      quit->request();
    }
  });
  QObject::connect(lifecycle, &AppLifecycle::quitRequested, quit, &AppQuit::request);

  auto tray = TrayService::init(window);
  co_await std::move(tray);
  auto groups = SpeakerGroups::load(core, &platform.preferences());
  co_await std::move(groups);
  LangAssist::load(platform.preferences());

  // Set up and show the window once it can be shown.
  Screens* screens = &platform.screens();
  QPointer<QQuickWindow> quickWindow(host.window);
  window->whenReadyToShow([window, screens, quickWindow] {
    if (window) setUpWindow(*window, *screens, quickWindow);
  });

  host.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  auto* context = new AppContext(core, platform, clock, host.engine, host.window, host.window);
  context->setQuit(quit);
  buildRootScreen(*context);

  if (host.refreshRemoteConfig)
    detach(host.refreshRemoteConfig(), "remote configuration refresh");
  else
    detach(RemoteConfig::refresh(clock), "remote configuration refresh");
  detach(_ensureWindowVisible(window, screens, &clock), "window visibility check");
}

}  // namespace parlivo
