// The X11 writer: xcb_put_image on the window, in the window's own depth.
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "drawing/window_pixels.h"

namespace parlivo {
namespace {

// Holds one graphics context for its window and borrows the connection, which it never closes.
// Being the window's child, it is deleted with it.
class XcbWindowPixels final : public WindowPixels {
 public:
  XcbWindowPixels(QWindow* window, xcb_connection_t* connection, xcb_window_t id, uint8_t depth)
      : WindowPixels(window), connection_(connection), id_(id), depth_(depth), gc_(xcb_generate_id(connection)) {
    xcb_create_gc(connection_, gc_, id_, 0, nullptr);
  }
  ~XcbWindowPixels() override { xcb_free_gc(connection_, gc_); }

  void write(QPoint devicePos, const QImage& image) override {
    // Rows of this format are 32-bit words without padding, so the byte count matches what the
    // server expects: 3 x 2 pixels make 24 bytes.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull()) return;
    // Only queued here, so several marks can share one flush. xcb takes the bytes during the call,
    // so the local image may go afterwards.
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, gc_, uint16_t(pixels.width()), uint16_t(pixels.height()),
                  int16_t(devicePos.x()), int16_t(devicePos.y()), 0, depth_, uint32_t(pixels.sizeInBytes()),
                  pixels.constBits());
  }
  void flush() override { xcb_flush(connection_); }

 private:
  xcb_connection_t* connection_;
  xcb_window_t id_;
  uint8_t depth_;
  xcb_gcontext_t gc_;
};

// Whether the server takes pixels of `depth` as 32-bit words in the machine's byte order, the
// layout of QImage's premultiplied ARGB.
bool wordsInOurByteOrder(xcb_connection_t* connection, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  if (setup->image_byte_order != (little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST)) return false;
  // The depth alone does not settle the layout: a server may pack depth 24 into 24 or 32 bits per
  // pixel.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
  return false;
}

}  // namespace

WindowPixels* WindowPixels::of(QWindow* window) {
  if (!window) return nullptr;
  // Only a successful writer is remembered. After a null result the next call goes through the
  // checks again.
  if (auto* known = window->findChild<WindowPixels*>(QString(), Qt::FindDirectChildrenOnly)) return known;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // The handle is tested before winId(), which would otherwise create the native window as a side
  // effect.
  if (!x11 || !x11->connection() || !window->handle()) return nullptr;
  xcb_connection_t* connection = x11->connection();
  const auto id = xcb_window_t(window->winId());
  // Waits for the server's answer, a round trip made before a writer exists and not per write. The
  // reply is allocated with malloc, hence free; it is null on error.
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
  if (!geometry || (geometry->depth != 24 && geometry->depth != 32)) return nullptr;
  if (!wordsInOurByteOrder(connection, geometry->depth)) return nullptr;
  return new XcbWindowPixels(window, connection, id, geometry->depth);
}

}  // namespace parlivo
