/*
 * Finds tray hosts in two ways: static queries that block on the X server and the session bus, and
 * an instance that listens for announcements on both. The native event filter and the bus slot
 * each check what arrived and end in announce(), which emits `appeared` on a later turn. A missing
 * X11 or bus connection just leaves that half out. Construction does not report a host that
 * already runs, so a caller asks trayHostRunning() as well.
 */
#include "tray/tray_host_watcher.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "window/x11_window.h"

namespace parlivo::host {
namespace {

// xcb replies are allocated with malloc, so they need free() and not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The 0 makes the server create an atom that does not exist yet, so there is a value to compare
// with before any manager has started. A failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> roots(xcb_connection_t* c) {
  std::vector<xcb_window_t> out;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) out.push_back(it.data->root);
  return out;
}

// The manager selection of every screen, in screen order.
std::vector<xcb_atom_t> managerSelections(xcb_connection_t* c) {
  // Two screens give _NET_SYSTEM_TRAY_S0 and _NET_SYSTEM_TRAY_S1. A name that could not be
  // interned stays in the list as XCB_ATOM_NONE, so users of the list must expect it.
  std::vector<xcb_atom_t> out;
  const size_t n = roots(c).size();
  for (size_t i = 0; i < n; ++i) out.push_back(internAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(i)));
  return out;
}

}  // namespace

TrayHostWatcher::TrayHostWatcher(QObject* parent) : QObject(parent) {
  if (xcb_connection_t* c = x11Connection()) {
    for (xcb_atom_t a : managerSelections(c)) selections_.push_back(a);
    managerAtom_ = internAtom(c, "MANAGER");
    // A manager's announcement goes to the root window with the structure-notify mask.
    for (xcb_window_t root : roots(c)) {
      // Setting an event mask replaces what this connection had selected on the window, so the
      // present bits are read first and kept. The write is skipped when the structure-notify bit
      // is already there.
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr));
      const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      if (!attributes || attributes->your_event_mask != mask)
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    }
    // No reply is awaited for the mask change, so without the flush it could sit in the output
    // buffer.
    xcb_flush(c);
    // The application object must exist by now; the destructor, by contrast, allows for it being
    // gone.
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // Two notices are needed: the watcher service may start with a host to follow, or a host may
    // register with a service that already runs.
    busWatcher_ = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(busWatcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::onNotifierHostRegistered);
    bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(onNotifierHostRegistered()));
  }
}

TrayHostWatcher::~TrayHostWatcher() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected())
    bus.disconnect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                   SLOT(onNotifierHostRegistered()));
}

bool TrayHostWatcher::xembedManagerRunning() {
  xcb_connection_t* c = x11Connection();
  if (!c) return false;
  for (xcb_atom_t selection : managerSelections(c)) {
    if (selection == XCB_ATOM_NONE) continue;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    // A selection without an owner means that no manager runs on that screen; one owned selection
    // on any screen is enough.
    if (owner && owner->owner != XCB_WINDOW_NONE) return true;
  }
  return false;
}

bool TrayHostWatcher::notifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Asking the bus first spares the property call when nobody owns the name.
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the calling thread for at most 1000 ms; a timeout counts as no host.
  const QDBusMessage answer = bus.call(get, QDBus::Block, 1000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
  // Properties.Get wraps its result in a variant, which has to be unwrapped before the bool can be
  // read.
  return answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayHostWatcher::trayHostRunning() { return xembedManagerRunning() || notifierHostRegistered(); }

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !message || managerAtom_ == XCB_ATOM_NONE) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client, as a MANAGER message is: 161 & 0x7f gives
  // 33, XCB_CLIENT_MESSAGE.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
  if (m->type != managerAtom_ || m->format != 32) return false;
  // In a MANAGER message, data32[1] holds the selection that was taken; managers of other
  // selections send the same message type and are passed over here.
  for (uint32_t selection : selections_)
    if (m->data.data32[1] == selection) announce();
  return false;  // Qt's own tray code hears of it too
}

void TrayHostWatcher::onNotifierHostRegistered() {
  // The service being up does not mean a host is registered, so the property is read again before
  // announcing.
  if (notifierHostRegistered()) announce();
}

void TrayHostWatcher::announce() {
  // Not from inside the event filter or a bus callback.
  QMetaObject::invokeMethod(this, &TrayHostWatcher::appeared, Qt::QueuedConnection);
}

}  // namespace parlivo::host
