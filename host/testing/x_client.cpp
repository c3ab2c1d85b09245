/*
 * Asks the X server about windows over a connection of its own, and runs helper programs while the
 * test's event loop goes on. A query sends its request and blocks for the reply; a failed one
 * gives a null reply, which becomes an empty value, nullopt or false. The constructor throws when
 * it cannot connect, so the methods can rely on the connection and on the root window of the first
 * screen.
 */
#include "x_client.h"

#include <xcb/shape.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace parlivo::host::testing {
namespace {
// xcb hands over replies allocated with malloc, so they must go through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
}  // namespace

XClient::XClient() : XClient(QString()) {}

XClient::XClient(const QString& display) {
  c_ = xcb_connect(display.isEmpty() ? nullptr : display.toLocal8Bit().constData(), nullptr);
  // xcb_connect reports most failures through a connection object in an error state, so a null
  // check alone would miss them.
  if (!c_ || xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to the X server");
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

XClient::~XClient() {
  if (c_) xcb_disconnect(c_);
}

QSize XClient::screenSize() const {
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  return {s->width_in_pixels, s->height_in_pixels};
}

// The 0 (only_if_exists) lets the server create an unknown atom, so XCB_ATOM_NONE comes back only
// when the request fails.
xcb_atom_t XClient::atom(const char* name) const {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString XClient::title(xcb_window_t w) const {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr));
  // A missing _NET_WM_NAME still gives a reply, only with length 0, so the length decides whether
  // to fall back to WM_NAME.
  if (!r || xcb_get_property_value_length(r.get()) == 0)
    r.reset(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024), nullptr));
  if (!r) return {};
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                           xcb_get_property_value_length(r.get()));
}

std::optional<uint32_t> XClient::pidOf(xcb_window_t w) const {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
  // One 32-bit CARDINAL is 4 bytes; a window without the property gives length 0 and so nullopt.
  if (!r || xcb_get_property_value_length(r.get()) != 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

// Searches the direct children of the root only: a window that a window manager has put into a
// frame would not be found.
std::optional<xcb_window_t> XClient::findWindow(uint32_t pid, const QString& wanted) const {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t w = children[i];
    // An empty optional is unequal to any pid, so windows without _NET_WM_PID are skipped here.
    if (pidOf(w) != pid || title(w) != wanted) continue;
    Reply<xcb_get_property_reply_t> cls(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    if (cls && xcb_get_property_value_length(cls.get()) > 0) return w;
  }
  return std::nullopt;
}

// Depth first: if `w` has children a and b, and a has a child c, the result is a, c, b. A window
// destroyed during the walk gives a null reply and adds nothing below itself.
std::vector<xcb_window_t> XClient::descendants(xcb_window_t w) const {
  std::vector<xcb_window_t> out;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    out.push_back(children[i]);
    const std::vector<xcb_window_t> below = descendants(children[i]);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// For the root window the server answers parent 0, which comes back as a value, not as nullopt.
std::optional<xcb_window_t> XClient::parentOf(xcb_window_t w) const {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
  if (!tree) return std::nullopt;
  return tree->parent;
}

QImage XClient::contents(xcb_window_t w) const {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
  if (!g || g->depth != 24) return {};
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u), nullptr));
  // A 10 x 5 window needs 200 bytes; shorter data would let QImage read past its end. QImage only
  // wraps the reply's memory, which is freed on return, hence the copy.
  if (!r || xcb_get_image_data_length(r.get()) < g->width * g->height * 4) return {};
  // 32 bits a pixel, blue first: Qt's RGB32 on a little-endian machine.
  return QImage(xcb_get_image_data(r.get()), g->width, g->height, g->width * 4, QImage::Format_RGB32).copy();
}

bool XClient::isMapped(xcb_window_t w) const {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
  // VIEWABLE also requires mapped ancestors: a mapped window inside an unmapped one gives false.
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

QRect XClient::geometry(xcb_window_t w) const {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
  if (!g) return {};
  Reply<xcb_translate_coordinates_reply_t> t(
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
  // The geometry reply is relative to the parent, so the server translates the window's corner to
  // the root. Without borders, a child at (10, 10) in a parent at (100, 50) gives (110, 60).
  const QPoint origin = t ? QPoint(t->dst_x, t->dst_y) : QPoint(g->x, g->y);
  return {origin, QSize(g->width, g->height)};
}

std::vector<QRect> XClient::inputShape(xcb_window_t w) const {
  std::vector<QRect> out;
  Reply<xcb_shape_get_rectangles_reply_t> r(
      xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, XCB_SHAPE_SK_INPUT), nullptr));
  if (!r) return out;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r.get()); ++i)
    out.emplace_back(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  return out;
}

void XClient::sendDeleteWindow(xcb_window_t w) const {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = w;
  e.type = atom("WM_PROTOCOLS");
  e.data.data32[0] = atom("WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  // No reply is awaited here, so without the flush the event could stay in xcb's output buffer.
  xcb_flush(c_);
}

int runTool(const QString& program, const QStringList& args, QByteArray* output, int timeout_ms) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  // Starting and running each get `timeout_ms`, so a call can take about twice that long.
  if (!p.waitForStarted(timeout_ms)) return -1;
  // The event loop runs meanwhile, so the program's effects reach the windows as they happen.
  QDeadlineTimer deadline(timeout_ms);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    p.waitForFinished(1);
  }
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  if (output) *output = p.readAllStandardOutput();
  // A program that crashed also gives -1, since its exit code means nothing then.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace parlivo::host::testing
