/*
 * Sets X11 window properties through Qt's own xcb connection: the region that takes pointer input,
 * and whether the taskbar lists the window. Both setters return false without an X11 connection or
 * a window. Where they use checked requests they wait for the server's answer, so their result
 * tells whether the server accepted the change.
 */
#include "window/x11_window.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace parlivo::host {
namespace {

// xcb allocates replies and errors with malloc, so they must go back through free() and not
// delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create an atom it does not know yet, so XCB_ATOM_NONE comes back only
  // when the request itself fails.
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

}  // namespace

xcb_connection_t* x11Connection() {
  // The interface is null when Qt runs on another platform, such as Wayland.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

bool setInputRegion(QWindow* window, std::optional<QRect> region) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window) return false;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_void_cookie_t cookie;
  if (!region) {
    // No input shape: the window's own bounds again.
    cookie = xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
  } else {
    // Qt's coordinates are device-independent and X counts device pixels: at a ratio of 1.5, x =
    // 10 becomes 15 and a width of 101 becomes 152.
    const double ratio = window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rects;
    const QRect r = region->normalized();
    // An empty region sends no rectangle at all, which makes the input shape empty: the window
    // then takes no pointer input and clicks reach what lies below. That differs from no region,
    // which restores the full bounds.
    if (!r.isEmpty()) {
      rects.push_back({static_cast<int16_t>(std::lround(r.x() * ratio)),
                       static_cast<int16_t>(std::lround(r.y() * ratio)),
                       static_cast<uint16_t>(std::lround(r.width() * ratio)),
                       static_cast<uint16_t>(std::lround(r.height() * ratio))});
    }
    cookie = xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                          static_cast<uint32_t>(rects.size()), rects.data());
  }
  Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return !error;
}

bool setSkipTaskbar(QWindow* window, bool skip) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window) return false;
  // winId() creates the native window if there is none yet, so this also works before the first
  // show.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
  const xcb_atom_t skipAtom = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skipAtom == XCB_ATOM_NONE) return false;

  if (window->isVisible()) {
    // A shown window's state belongs to the window manager: ask it (EWMH).
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = state;
    event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    event.data.data32[1] = skipAtom;
    event.data.data32[3] = 1;  // a normal application
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests; without the flush the message could wait until something else is sent.
    // True means only that it was sent, as the window manager gives no reply.
    xcb_flush(c);
    return true;
  }

  // Unmapped: edit the property; Qt keeps atoms it does not know when it maps the window.
  std::vector<xcb_atom_t> atoms;
  // Read first because the property is replaced as a whole below, and the window's other states
  // have to survive.
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 8 bytes are 2 atoms.
    atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  }
  // Removed in both cases, so that adding it again leaves no duplicate.
  std::erase(atoms, skipAtom);
  if (skip) atoms.push_back(skipAtom);
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                                                       static_cast<uint32_t>(atoms.size()), atoms.data())));
  return !error;
}

}  // namespace parlivo::host
