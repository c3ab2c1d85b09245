// What the feed's scrolling rules need of the list on screen: its scroll offset and extents, its
// built tiles, jumps, an animation and a wait for the next frame. The QML list is reached
// through ListViewport; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace parlivo {

// Where a built tile is: its top edge relative to the viewport's top edge, and its height.
struct TileGeometry {
  double top = 0;
  double height = 0;
};

class FeedViewport {
 public:
  virtual ~FeedViewport() = default;

  // The list is on screen with a scroll position.
  virtual bool attached() const = 0;
  // The viewport has a size.
  virtual bool laidOut() const = 0;
  virtual double offset() const = 0;
  virtual double minExtent() const = 0;
  virtual double maxExtent() const = 0;
  virtual double viewportHeight() const = 0;
  // The user drags or flicks the list, or an animation moves it.
  virtual bool moving() const = 0;

  // Moves without animation / with an ease-out animation (`done` when it ends or stops).
  virtual void jumpTo(double offset) = 0;
  virtual void animateTo(double offset, int durationMs, std::function<void()> done) = 0;
  // Calls `fn` once after the next frame has been laid out.
  virtual void afterNextFrame(std::function<void()> fn) = 0;

  // The first and last rows whose tiles are built, (-1, -1) when none is.
  virtual std::pair<int, int> builtRange() const = 0;
  virtual bool isBuilt(int row) const = 0;
  virtual std::optional<TileGeometry> tileGeometry(int row) const = 0;
};

}  // namespace parlivo
