/*
 * Switches the window between the full panel, click-through and the small orb, calling the panel's
 * optional hooks along the way. Click-through is recorded at once but reaches the window only
 * after the next frame, when the height of the top column that must stay clickable is settled.
 * Entering mini mode saves the window's size and position and turns click-through off; leaving it
 * restores them, adjusted to a reachable frame if the panel supplies one.
 */
#include "window_modes/window_modes.h"

#include <QTimer>
#include <cmath>

#include "parlivo/log.h"
#include "parlivo/platform.h"

namespace parlivo {

WindowModes::WindowModes(WindowManager& window, WindowModePanel panel, QObject* parent)
    : QObject(parent), window_(window), panel_(std::move(panel)) {}

// --- click-through --------------------------------------------------------------------------

void WindowModes::_setClickThrough(bool on) {
  // A missing hotkeyReady hook counts as not ready. Only switching on can be refused; switching
  // off needs no hotkey.
  if (on && !(panel_.hotkeyReady && panel_.hotkeyReady())) {
    logLine(QStringLiteral("[pt] hotkey unavailable; refusing click-through"));
    if (panel_.toast) panel_.toast(kRefusedText, false);
    return;
  }
  // A repeated call with the same value skips the hooks and the signal but still schedules the
  // window update below.
  if (on != clickThrough_) {
    if (on && panel_.enterPassthrough) panel_.enterPassthrough();
    if (!on && panel_.leavePassthrough) panel_.leavePassthrough();
    clickThrough_ = on;
    emit clickThroughChanged();
  }
  // Reads the flag when it runs, not now, so a quick on and off ends with the latest state.
  auto apply = [this] { applyClickThrough(); };
  if (panel_.afterNextFrame)
    panel_.afterNextFrame(apply);
  else
    QTimer::singleShot(0, this, apply);
}

// Rounded up so that a fractional height such as 40.2 keeps its last pixel row clickable.
QRect WindowModes::interactiveRect() const { return QRect(0, 0, window_.size().width(), int(std::ceil(topHeight_))); }

void WindowModes::tellWindow() {
  if (!window_.setIgnoreMouseEvents(ignoringMouse_, interactiveRect()))
    logLine(QStringLiteral("[pt] ignoring mouse events failed: the window refused the input region"));
}

void WindowModes::applyClickThrough() {
  if (!mounted()) return;
  // Until a height has been measured, the current boundary stays in use.
  if (measuredTop_ > 0) topHeight_ = measuredTop_;
  ignoringMouse_ = clickThrough_;
  tellWindow();
}

void WindowModes::topColumnMeasured(double height) {
  // Written as a negation so that NaN is refused along with zero and negative heights.
  if (!(height > 0)) return;
  measuredTop_ = height;
  // A banner coming or going moves the boundary.
  if (clickThrough_ && std::abs(height - topHeight_) > 0.5) applyClickThrough();
}

void WindowModes::_onPointerHover(double y) {
  if (!clickThrough_ || !mounted()) return;
  // The input region already keeps the top column clickable and lets the rest through; a move
  // only matters when the window has not been told of the current boundary yet.
  const bool below = y > topHeight_;
  // The flag makes this happen once, not on each pointer move below the boundary.
  if (below && !ignoringMouse_) {
    ignoringMouse_ = true;
    tellWindow();
  }
}

// --- mini mode ------------------------------------------------------------------------------

static QString sizeText(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }
static QString pointText(QPoint p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

void WindowModes::_enterMini() {
  if (mini_) return;
  // Saved before anything below alters the window. The early return above keeps a second call from
  // overwriting these with the orb's own size.
  savedSize_ = window_.size();
  savedPosition_ = window_.position();
  if (clickThrough_) _setClickThrough(false);
  if (panel_.closeOverlays) panel_.closeOverlays();
  mini_ = true;
  emit miniChanged();
  window_.setResizable(false);
  // The minimum is lowered before the resize, as the panel's minimum would otherwise stand in the
  // way of the orb's size.
  window_.setMinimumSize(kOrbSize);
  window_.setHasShadow(false);
  window_.setTitleBarHidden(true, false);
  window_.setSize(kOrbSize);
  logLine(QStringLiteral("[mini] size=%1 pos=%2 visible=%3")
              .arg(sizeText(window_.size()), pointText(window_.position()),
                   window_.isVisible() ? QStringLiteral("true") : QStringLiteral("false")));
}

void WindowModes::_exitMini() {
  window_.setResizable(true);
  window_.setMinimumSize(kPanelMinimum);
  window_.setHasShadow(true);
  // Back where it was, unless the displays have changed so that it could no longer be reached
  // there (or it no longer fits).
  const QRect saved(savedPosition_.value_or(window_.position()), savedSize_);
  const QRect frame = panel_.reachableFrame ? panel_.reachableFrame(saved) : saved;
  window_.setSize(frame.size());
  // With no saved position and an unchanged frame the window is left where it is; a position is
  // set only if one was saved or the frame had to be corrected.
  if (savedPosition_ || frame != saved) window_.setPosition(frame.topLeft());
  window_.setTitleBarHidden(true, true);
  if (mini_) {
    mini_ = false;
    emit miniChanged();
  }
  window_.focus();
}

}  // namespace parlivo
