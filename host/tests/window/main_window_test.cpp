// The main window and its window-management service on a bare X server (no window manager):
// close requests, the minimum size against resizes from outside, click-through as an input
// shape, dragging without a window manager, and the skip-taskbar state.
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QRasterWindow>

#include "platform/qt_window_manager.h"
#include "test_support.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::waitUntil;
using testing::runTool;
using testing::XClient;

// Counts the presses a window receives.
class PressCounter final : public QObject {
 public:
  int presses = 0;
  // Optional; runs inside the event filter, after the count has gone up and before the window
  // itself handles the press.
  std::function<void()> onPress;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      ++presses;
      if (onPress) onPress();
    }
    // The base class returns false, so the press is only observed and still reaches the window.
    return QObject::eventFilter(o, e);
  }
};

// Records the sizes a window is given.
class ResizeRecorder final : public QObject {
 public:
  // Kept as a history because the window may undo a size right away. Polling the current size
  // could miss the moment, while the list still holds it.
  std::vector<QSize> sizes;
  bool saw(QSize s) const { return std::find(sizes.begin(), sizes.end(), s) != sizes.end(); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize) sizes.push_back(static_cast<QResizeEvent*>(e)->size());
    return QObject::eventFilter(o, e);
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // The window is shown through the manager, as the program would do it. The wait covers both
  // sides: the server has mapped the window, and Qt has exposed it. Before that, clicks and
  // geometry queries would race with the mapping.
  void SetUp() override {
    manager.show();
    id = static_cast<xcb_window_t>(window.winId());
    ASSERT_TRUE(waitUntil([&] { return x.isMapped(id) && window.isExposed(); }));
  }

  // Takes screen coordinates and clicks with the left button. True means only that the tool ran;
  // the press arrives later through the event loop, so callers wait for its effect.
  bool click(QPoint global) {
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")}) == 0;
  }

  // Resizes through the X server and not through Qt, so the window learns of the new size only
  // from an event, as with a resize by another program.
  bool resizeFromOutside(int w, int h) {
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("windowsize"), QString::number(id), QString::number(w), QString::number(h)}) == 0;
  }

  // The order matters: the manager holds a pointer to the window, so the window is made before it
  // and destroyed after it.
  XClient x;
  MainWindow window;
  QtWindowManager manager{&window};
  xcb_window_t id = 0;
};

TEST_F(MainWindowTest, OpensAtItsContentSizeCentredOnTheScreen) {
  const QSize screen = x.screenSize();
  // The origin is half of the space left over. On a 1280 by 1024 screen that is ((1280 - 400) / 2,
  // (1024 - 720) / 2), or (440, 152).
  EXPECT_EQ(x.geometry(id), QRect(QPoint((screen.width() - 400) / 2, (screen.height() - 720) / 2), QSize(400, 720)));
  EXPECT_EQ(window.minimumSize(), QSize(320, 240));
}

// Shown again (the status item, a second launch), a window the screen no longer holds comes back
// onto it; one the user left partly off an edge stays there.
TEST_F(MainWindowTest, ShowingAgainBringsBackAWindowOffTheScreen) {
  const QSize screen = x.screenSize();
  struct Case {
    const char* name;
    QPoint at;
    QRect expected;
  };
  // A window with 200 of its 400 columns on the screen keeps its place. At y = -300 the lower 420
  // rows are still visible but the bar is not, so y becomes 0 and x stays 100. A window with
  // nothing on the screen is centred.
  const Case cases[] = {
      {"partly off the right edge", {screen.width() - 200, 100}, {screen.width() - 200, 100, 400, 720}},
      {"its bar above the top edge", {100, -300}, {100, 0, 400, 720}},
      {"off every screen",
       {screen.width() + 500, 200},
       {(screen.width() - 400) / 2, (screen.height() - 720) / 2, 400, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.hide();
    ASSERT_TRUE(waitUntil([&] { return !x.isMapped(id); }));
    // Moved while hidden, so the correction has to happen in show() and not in a reaction to a
    // move of a visible window.
    manager.setPosition(c.at);
    manager.show();
    // Read again after showing, because Qt may have given the window a new X window, and the old
    // id would then be stale.
    id = static_cast<xcb_window_t>(window.winId());
    ASSERT_TRUE(waitUntil([&] { return x.isMapped(id); }));
    EXPECT_TRUE(waitUntil([&] { return x.geometry(id) == c.expected; }))
        << x.geometry(id).x() << "," << x.geometry(id).y();
  }
}

TEST_F(MainWindowTest, CloseRequestIsInterceptedWhilePreventCloseIsOn) {
  int requests = 0;
  QObject::connect(&manager, &WindowManager::closeRequested, [&] { ++requests; });
  // While this is on, a close request is turned into the signal and the window stays mapped; what
  // to do next is left to the listener.
  manager.setPreventClose(true);
  x.sendDeleteWindow(id);
  ASSERT_TRUE(waitUntil([&] { return requests == 1; }));
  EXPECT_TRUE(x.isMapped(id));
  EXPECT_TRUE(manager.isVisible());

  // Without prevent-close a close only hides the window: the same window comes back.
  manager.setPreventClose(false);
  x.sendDeleteWindow(id);
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(id); }));
  // Still 1: with prevent-close off, the second request hid the window without raising the signal.
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(manager.isVisible());
  manager.show();
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(id); }));
  // The same id proves that the close unmapped the X window and did not destroy it.
  EXPECT_EQ(static_cast<xcb_window_t>(window.winId()), id);
}

TEST_F(MainWindowTest, ResizeBelowTheMinimumIsRefused) {
  ResizeRecorder resizes;
  window.installEventFilter(&resizes);
  ASSERT_TRUE(resizeFromOutside(300, 200));
  // Waits until the small size has reached the window. This shows that the minimum is restored
  // after the fact: the server did apply 300 by 200, since no window manager was there to hold it
  // back.
  ASSERT_TRUE(waitUntil([&] { return resizes.saw(QSize(300, 200)); }));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(320, 240); })) << x.geometry(id).width();
  ASSERT_TRUE(resizeFromOutside(500, 600));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(500, 600); }));

  // The interface's own sizes are held to the minimum too while the window is resizable: 100 by
  // 100 becomes 320 by 240.
  manager.setSize(QSize(100, 100));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(320, 240); }));

  // A raised minimum grows the window at once.
  manager.setMinimumSize(QSize(360, 300));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(360, 300); }));
}

TEST_F(MainWindowTest, FixedSizeWindowUndoesResizesButTakesTheInterfacesSizes) {
  ResizeRecorder resizes;
  window.installEventFilter(&resizes);
  manager.setResizable(false);
  ASSERT_TRUE(resizeFromOutside(600, 800));
  // The window is already 400 by 720 before the resize, so without this wait the next check could
  // pass before anything had happened.
  ASSERT_TRUE(waitUntil([&] { return resizes.saw(QSize(600, 800)); }));
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(400, 720); }));

  manager.setSize(QSize(64, 64));  // smaller than the minimum, but the window is not resizable
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(64, 64); }));
  // Turning resizing back on applies the minimum again, which grows the 64 by 64 window to 320 by
  // 240.
  manager.setResizable(true);
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).size() == QSize(320, 240); }));
}

TEST_F(MainWindowTest, ClickThroughLetsOnlyTheInteractiveRectTakeClicks) {
  QRasterWindow below;
  below.setFlags(Qt::Window | Qt::FramelessWindowHint);
  // Covers the whole screen, so a click that passes through the main window surely lands on a
  // window whose presses are counted.
  below.setGeometry(QRect(QPoint(0, 0), x.screenSize()));
  below.show();
  ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
  // The other window was shown last and may lie on top; the main window must be above it for the
  // clicks to test its input shape.
  window.raise();
  ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
  PressCounter onMain, onBelow;
  window.installEventFilter(&onMain);
  below.installEventFilter(&onBelow);
  const QPoint origin = x.geometry(id).topLeft();

  // The rectangle is in the window's own coordinates: a strip 60 high across the top. The click at
  // y = 300 falls outside it and the one at y = 30 inside.
  ASSERT_TRUE(manager.setIgnoreMouseEvents(true, QRect(0, 0, 400, 60)));
  EXPECT_EQ(x.inputShape(id), std::vector<QRect>{QRect(0, 0, 400, 60)});
  ASSERT_TRUE(click(origin + QPoint(200, 300)));
  ASSERT_TRUE(waitUntil([&] { return onBelow.presses == 1; }));
  // Checked after the other window has received its press, so the click has been delivered by now
  // and a zero is meaningful.
  EXPECT_EQ(onMain.presses, 0);
  ASSERT_TRUE(click(origin + QPoint(200, 30)));
  ASSERT_TRUE(waitUntil([&] { return onMain.presses == 1; }));
  EXPECT_EQ(onBelow.presses, 1);

  // Off again: the whole window takes input.
  ASSERT_TRUE(manager.setIgnoreMouseEvents(false, {}));
  EXPECT_EQ(x.inputShape(id), std::vector<QRect>{QRect(0, 0, 400, 720)});
  ASSERT_TRUE(click(origin + QPoint(200, 300)));
  ASSERT_TRUE(waitUntil([&] { return onMain.presses == 2; }));
  EXPECT_EQ(onBelow.presses, 1);
}

TEST_F(MainWindowTest, ClickThroughSurvivesANewXWindow) {
  ASSERT_TRUE(manager.setIgnoreMouseEvents(true, QRect(0, 0, 400, 60)));
  // A flag changed while hidden makes Qt create a new X window at the next show.
  manager.hide();
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(id); }));
  // Flips the flag from whatever it is now, so that it is a real change whichever way the window
  // starts.
  manager.setAlwaysOnTop(!(window.flags() & Qt::WindowStaysOnTopHint));
  manager.show();
  // The shape belongs to an X window, not to the Qt object, so it must have been set again on this
  // new id.
  const xcb_window_t now = static_cast<xcb_window_t>(window.winId());
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(now); }));
  EXPECT_EQ(x.inputShape(now), std::vector<QRect>{QRect(0, 0, 400, 60)});
}

TEST_F(MainWindowTest, DraggingMovesTheWindowWithThePointer) {
  PressCounter presses;
  // The interface starts the drag from its press handler, after the press reached the window.
  presses.onPress = [&] {
    // The filter runs before the window sees the press. Queuing the call lets the handling of the
    // press finish first, and the drag starts on a later turn of the event loop.
    QMetaObject::invokeMethod(
        &manager, [&] { manager.startDragging(); }, Qt::QueuedConnection);
  };
  window.installEventFilter(&presses);
  const QPoint start = x.geometry(id).topLeft();
  const QPoint grip = start + QPoint(100, 20);
  const QPoint to = grip + QPoint(60, 40);
  // One run of the tool makes the whole gesture: press, pause, move, release. The pauses give the
  // queued drag time to start before the pointer moves, and the last move time to be handled
  // before the button goes up.
  ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"mousemove", QString::number(grip.x()), QString::number(grip.y()),
                                                "mousedown", "1", "sleep", "0.1", "mousemove", QString::number(to.x()),
                                                QString::number(to.y()), "sleep", "0.1", "mouseup", "1"}),
            0);
  EXPECT_TRUE(waitUntil([&] { return x.geometry(id).topLeft() == start + QPoint(60, 40); }))
      << x.geometry(id).x() << "," << x.geometry(id).y();
  // The manager's own idea of the position must agree with the server's, from which the drag was
  // just checked.
  EXPECT_EQ(manager.position(), start + QPoint(60, 40));
}

TEST_F(MainWindowTest, SkipTaskbarIsKeptAcrossShowing) {
  const xcb_atom_t skip = x.atom("_NET_WM_STATE_SKIP_TASKBAR");
  // Reads the list of states from the server. The limit of 64 counts 32-bit units, while the
  // value's length is in bytes, so dividing by 4 gives the number of atoms. A window without the
  // property gives an empty list.
  auto states = [&] {
    std::vector<xcb_atom_t> out;
    auto* reply = xcb_get_property_reply(
        x.connection(), xcb_get_property(x.connection(), 0, id, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
        nullptr);
    if (reply) {
      const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      out.assign(a, a + xcb_get_property_value_length(reply) / 4);
      // xcb hands the reply over to the caller, who has to free it; the atoms were copied out
      // before.
      std::free(reply);
    }
    return out;
  };
  manager.hide();
  ASSERT_TRUE(waitUntil([&] { return !x.isMapped(id); }));
  // Set while the window is unmapped, so the state has to be kept and be in place once the window
  // is shown.
  manager.setSkipTaskbar(true);
  manager.show();
  ASSERT_TRUE(waitUntil([&] { return x.isMapped(id); }));
  EXPECT_NE(std::find(states().begin(), states().end(), skip), states().end());
}

}  // namespace
}  // namespace parlivo::host
