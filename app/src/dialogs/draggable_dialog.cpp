/*
 * Opens a dialog box inside a route over a window and carries its result to awaiting coroutines or
 * a QML callback. openDraggableDialog makes the session, then the box, then the route, and chains
 * their ownership once all three exist. The session's done(), or else its destruction, finishes
 * the shared outcome, which queues its waiters on the application's event loop. The
 * showDraggableDialog forms differ in where the box component comes from and how the result is
 * delivered.
 */
#include "dialogs/draggable_dialog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <coroutine>
#include <vector>

#include "async/detach.h"
#include "parlivo/log.h"

namespace parlivo {

// Shared by a session and everyone awaiting its result, so that a waiter outlives the session.
struct DialogOutcome {
  bool finished = false;
  QVariant value;
  std::vector<std::coroutine_handle<>> waiters;

  void finish(QVariant v) {
    if (finished) return;
    finished = true;
    value = std::move(v);
    // Resuming through the queue lets done() emit its signal and close the route before a waiter
    // runs. The list is emptied first, so no handle is resumed twice.
    for (auto h : std::exchange(waiters, {}))
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
};

namespace {

// Black at alpha 138 of 255, about 54 % opaque.
const QColor kDefaultBarrier = QColor::fromRgba(0x8A000000);
const QUrl kRouteUrl(QStringLiteral("qrc:/qt/qml/Parlivo/DialogRoute.qml"));

struct OutcomeAwaiter {
  std::shared_ptr<DialogOutcome> outcome;
  // An outcome that is already finished is taken without suspending; otherwise the handle would
  // wait for a finish() that has already run.
  bool await_ready() const noexcept { return outcome->finished; }
  void await_suspend(std::coroutine_handle<> h) { outcome->waiters.push_back(h); }
  void await_resume() const noexcept {}
};

// JS values (arrays, objects) become plain variants.
QVariant plain(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QJSValue>()) return v.value<QJSValue>().toVariant();
  return v;
}

// Makes an object of `component` with those of `properties` that it declares.
QObject* createWith(QQmlComponent* component, QQmlContext* context, const QVariantMap& properties) {
  QObject* object = component->beginCreate(context);
  if (!object) return nullptr;
  // Properties the object lacks are left out, so a box that declares only `dialog` can still be
  // opened with `drag` in the map. The rest are set between beginCreate and completeCreate, so
  // they are in place when Component.onCompleted runs.
  QVariantMap known;
  for (auto it = properties.begin(); it != properties.end(); ++it)
    if (object->metaObject()->indexOfProperty(it.key().toUtf8().constData()) >= 0) known.insert(it.key(), it.value());
  component->setInitialProperties(object, known);
  component->completeCreate();
  return object;
}

}  // namespace

DialogSession::DialogSession(QObject* parent)
    : QObject(parent), drag_(new DialogDrag(this)), outcome_(std::make_shared<DialogOutcome>()) {}

// A session destroyed with its window before done() still releases its waiters, with an invalid
// value; after done() this changes nothing.
DialogSession::~DialogSession() { outcome_->finish(QVariant()); }

bool DialogSession::isFinished() const { return outcome_->finished; }

void DialogSession::done(const QVariant& result) {
  if (outcome_->finished) return;
  // Finished before the signal goes out, so a handler that calls done() again returns at the check
  // above.
  outcome_->finish(plain(result));
  emit finishedChanged();
  if (route_) QMetaObject::invokeMethod(route_, "close");
  deleteLater();
}

QCoro::Task<QVariant> DialogSession::result() {
  // This copy lives in the coroutine's frame, so the value can still be read after the session has
  // been deleted.
  auto outcome = outcome_;
  OutcomeAwaiter waiting{outcome};  // a local: GCC 12 destroys a temporary awaiter twice
  co_await waiting;
  co_return outcome->value;
}

DialogSession* openDraggableDialog(QQuickItem* context, QQmlComponent* builder, QVariantMap properties,
                                   std::optional<QColor> barrierColor) {
  if (!context || !context->window() || !builder) {
    logLine(QStringLiteral("[dialog] no window to open a dialog over"));
    return nullptr;
  }
  QQmlEngine* engine = builder->engine();
  QQuickItem* layer = context->window()->contentItem();
  auto* session = new DialogSession(layer);

  properties.insert(QStringLiteral("drag"), QVariant::fromValue(session->drag()));
  properties.insert(QStringLiteral("dialog"), QVariant::fromValue(session));
  // A component declared in QML brings the context it was declared in, which its bindings need to
  // resolve ids there. One loaded from a URL has none and gets the root context.
  QQmlContext* boxContext = builder->creationContext() ? builder->creationContext() : engine->rootContext();
  auto* box = qobject_cast<QQuickItem*>(createWith(builder, boxContext, properties));
  if (!box) {
    logLine(QStringLiteral("[dialog] cannot build the dialog: %1").arg(builder->errorString().trimmed()));
    delete session;
    return nullptr;
  }

  QQmlComponent routeComponent(engine, kRouteUrl);
  const QVariantMap routeProperties{
      {QStringLiteral("session"), QVariant::fromValue(session)},
      {QStringLiteral("barrierColor"), QVariant::fromValue(barrierColor.value_or(kDefaultBarrier))},
      {QStringLiteral("parent"), QVariant::fromValue(layer)},
  };
  QObject* route = createWith(&routeComponent, engine->rootContext(), routeProperties);
  if (!route) {
    logLine(QStringLiteral("[dialog] cannot build the dialog: %1").arg(routeComponent.errorString().trimmed()));
    delete box;
    delete session;
    return nullptr;
  }
  // The session owns the route and the route owns the box, so the session's deleteLater() takes
  // all of them.
  route->setParent(session);
  box->setParent(route);
  route->setProperty("box", QVariant::fromValue(box));
  // Set before opening, so that a done() called while the route opens finds a route to close.
  session->setShown(route, box);
  QMetaObject::invokeMethod(route, "open");
  return session;
}

QCoro::Task<QVariant> showDraggableDialog(QQuickItem* context, QQmlComponent* builder, QVariantMap properties,
                                          std::optional<QColor> barrierColor) {
  DialogSession* session = openDraggableDialog(context, builder, std::move(properties), barrierColor);
  if (!session) co_return QVariant();
  auto result = session->result();
  co_return co_await std::move(result);
}

QCoro::Task<QVariant> showDraggableDialog(QQmlEngine* engine, QQuickItem* context, QUrl boxUrl, QVariantMap properties,
                                          std::optional<QColor> barrierColor) {
  // Held in the coroutine's frame, so the component lives until the result has arrived.
  auto component = std::make_unique<QQmlComponent>(engine, boxUrl);
  DialogSession* session = openDraggableDialog(context, component.get(), std::move(properties), barrierColor);
  if (!session) co_return QVariant();
  auto result = session->result();
  co_return co_await std::move(result);
}

void DialogService::showDraggableDialog(QQuickItem* context, QQmlComponent* builder, const QVariantMap& properties,
                                        const QJSValue& onResult, const QVariant& barrierColor) {
  std::optional<QColor> barrier;
  if (barrierColor.isValid() && !barrierColor.isNull()) {
    const QColor c = barrierColor.value<QColor>();
    if (c.isValid()) barrier = c;
  }
  DialogSession* session = openDraggableDialog(context, builder, properties, barrier);
  // Captures nothing: the lambda is gone once this method returns, while parameters are kept in
  // the coroutine's frame. The QPointer tells whether the service still exists when the result
  // comes.
  auto deliver = [](QCoro::Task<QVariant> result, QJSValue callback, QPointer<DialogService> self) -> QCoro::Task<> {
    const QVariant value = co_await std::move(result);
    if (!self || !callback.isCallable()) co_return;
    QJSEngine* engine = qjsEngine(self.data());
    if (!engine) co_return;
    QJSValueList arguments;
    arguments << (value.isValid() ? engine->toScriptValue(value) : QJSValue(QJSValue::UndefinedValue));
    callback.call(arguments);
  };
  if (!session) {
    // On failure the callback runs before this method returns, with undefined, as for a dialog
    // closed without a result.
    if (onResult.isCallable()) QJSValue(onResult).call({QJSValue(QJSValue::UndefinedValue)});
    return;
  }
  detach(deliver(session->result(), onResult, QPointer<DialogService>(this)), "dialog result");
}

}  // namespace parlivo
