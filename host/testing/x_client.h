// The test's own view of the X server: a second connection (like another program's) that
// finds windows, reads their geometry, mapping and input shape, and sends what a window
// manager would send.
#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace parlivo::host::testing {

class XClient {
 public:
  XClient();                                 // connects to $DISPLAY
  explicit XClient(const QString& display);  // ":N"
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }
  QSize screenSize() const;

  // The top-level window of `pid` titled `title` that has a class (Qt's helper windows have
  // none); none when there is no such window.
  std::optional<xcb_window_t> findWindow(uint32_t pid, const QString& title) const;

  // Every window below `w` (children, their children...), parents first.
  std::vector<xcb_window_t> descendants(xcb_window_t w) const;
  std::optional<xcb_window_t> parentOf(xcb_window_t w) const;
  // What the window shows (a 24-bit screen), as the X server holds it.
  QImage contents(xcb_window_t w) const;

  bool isMapped(xcb_window_t w) const;
  QRect geometry(xcb_window_t w) const;  // in root coordinates
  std::vector<QRect> inputShape(xcb_window_t w) const;

  // The close command of a window manager (WM_DELETE_WINDOW).
  void sendDeleteWindow(xcb_window_t w) const;

  xcb_atom_t atom(const char* name) const;
  QString title(xcb_window_t w) const;
  std::optional<uint32_t> pidOf(xcb_window_t w) const;

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Runs a program (xdotool, xclip...) to its end; its exit status, -1 when it did not end in
// time or could not start.
int runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr, int timeout_ms = 10000);

}  // namespace parlivo::host::testing
