// The viewer's frame geometry as pure cases: the default content size, the stored frame's text,
// the fitting of a stored frame onto the screens, and the centring of a small document.
#include "viewer/screenshot_frame.h"

#include <gtest/gtest.h>

namespace parlivo::host::screenshot_frame {
namespace {

// Checks the geometry functions by plain input and output, with no window or display involved. The
// two larger tests walk tables of named cases, in which an empty optional stands for an absent
// image, an absent screen or a rejected frame; the other two compare single calls. Both tables
// share this screen, so their expected numbers hold only for its 1440 x 900 size.
const QRectF kScreen(0, 0, 1440, 900);

struct DefaultCase {
  const char* name;
  std::optional<QSizeF> image;
  std::optional<QRectF> visible;
  QSize content;
};

// One factor scales both sides, so the shape is kept: 4000 x 1000 held to 1180 wide comes out 295
// high. The lower bound on the factor wins over the size limits, which is why 100000 x 50000 at
// 0.05 gives 5000 x 2500, larger than the screen.
TEST(ScreenshotFrame, DefaultContentSize) {
  const DefaultCase cases[] = {
      {"large image, scale 0.387 by the height", QSizeF(3000, 2000), kScreen, {1161, 774}},
      {"small image is never enlarged", QSizeF(400, 300), kScreen, {400, 300}},
      {"wide image is limited by the width", QSizeF(4000, 1000), kScreen, {1180, 295}},
      {"no screen counts as 1440 x 900", QSizeF(3000, 2000), std::nullopt, {1161, 774}},
      {"width limit at most 1400", QSizeF(6000, 1000), QRectF(0, 0, 3840, 2160), {1400, 233}},
      {"height limit at most 920", QSizeF(1000, 4000), QRectF(0, 0, 3840, 2160), {230, 920}},
      {"scale never below 0.05", QSizeF(100000, 50000), kScreen, {5000, 2500}},
      {"no image", std::nullopt, kScreen, {1000, 700}},
      {"a side not above 1", QSizeF(1, 500), kScreen, {1000, 700}},
      {"visible frame's origin does not matter", QSizeF(3000, 2000), QRectF(1440, 25, 1440, 900), {1161, 774}},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultContentSize(c.image, c.visible), c.content);
  }
}

// Each direction is compared with fixed text, not only with the other one. A matching change in
// both functions would still read its own output but could no longer read frames stored by an
// earlier launch.
TEST(ScreenshotFrame, FrameTextRoundTrips) {
  EXPECT_EQ(frameText(QRectF(100, 50, 800, 600)), QStringLiteral("{{100, 50}, {800, 600}}"));
  EXPECT_EQ(frameText(QRectF(-10.5, 0, 320, 240)), QStringLiteral("{{-10.5, 0}, {320, 240}}"));
  EXPECT_EQ(parseFrameText(QStringLiteral("{{100, 50}, {800, 600}}")), QRectF(100, 50, 800, 600));
  EXPECT_EQ(parseFrameText(QStringLiteral("{{-10.5, 0}, {320, 240}}")), QRectF(-10.5, 0, 320, 240));
  // Missing numbers are 0; text without numbers is the empty rectangle.
  EXPECT_EQ(parseFrameText(QStringLiteral("{{1, 2}, {300}}")), QRectF(1, 2, 300, 0));
  EXPECT_EQ(parseFrameText(QStringLiteral("not a frame")), QRectF());
  EXPECT_EQ(parseFrameText(QStringLiteral("")), QRectF());
}

struct FitCase {
  const char* name;
  QRectF stored;
  QList<QRectF> screens;
  std::optional<QRectF> fitted;
};

// A stored frame needs enough overlap with a screen before it is moved. At 1319, 819 the overlap
// is 1440 - 1319 = 121 by 900 - 819 = 81, so the 400 x 300 frame is pushed back to 1440 - 400 =
// 1040 and 900 - 300 = 600. List order decides between screens: the frame at 1300 overlaps the
// first by only 140 and the second by 660, yet goes to the first.
TEST(ScreenshotFrame, StoredFrameIsFittedOntoAScreen) {
  const QRectF right(1440, 0, 1920, 1080);
  const FitCase cases[] = {
      {"inside the screen: kept", QRectF(100, 80, 800, 600), {kScreen}, QRectF(100, 80, 800, 600)},
      {"width not above 100: ignored", QRectF(100, 100, 100, 500), {kScreen}, std::nullopt},
      {"height not above 100: ignored", QRectF(100, 100, 500, 100), {kScreen}, std::nullopt},
      {"overlap 200 x 60 only: ignored", QRectF(600, 840, 200, 400), {kScreen}, std::nullopt},
      {"overlap 120 wide (not more): ignored", QRectF(1320, 100, 400, 400), {kScreen}, std::nullopt},
      {"overlap 121 x 81: moved fully onto the screen",
       QRectF(1319, 819, 400, 300),
       {kScreen},
       QRectF(1040, 600, 400, 300)},
      {"hanging off by 300 x 200 overlap: moved on", QRectF(-500, -400, 800, 600), {kScreen}, QRectF(0, 0, 800, 600)},
      {"larger than the screen: shrunk to it", QRectF(-100, -100, 3000, 2000), {kScreen}, kScreen},
      {"on no screen: ignored", QRectF(5000, 5000, 800, 600), {kScreen}, std::nullopt},
      {"no screens: ignored", QRectF(100, 100, 800, 600), {}, std::nullopt},
      {"the first screen that overlaps enough wins",
       QRectF(1300, 100, 800, 600),
       {kScreen, right},
       QRectF(640, 100, 800, 600)},
      {"fitted into the second screen", QRectF(3000, 500, 800, 700), {kScreen, right}, QRectF(2560, 380, 800, 700)},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional equals only another empty one, so a rejected frame cannot pass as an empty
    // rectangle.
    EXPECT_EQ(fittedFrame(c.stored, c.screens), c.fitted);
  }
}

// The first argument is the proposed visible area and the second the document size. Each axis is
// handled alone: a 400 wide document in an 800 wide area gets the origin (400 - 800) / 2 = -200,
// leaving 200 free on both sides.
TEST(ScreenshotFrame, SmallDocumentIsCentred) {
  // Larger document than the visible area: the proposed position stands.
  EXPECT_EQ(centredBounds(QRectF(30, 40, 800, 600), QSizeF(1600, 1200)), QRectF(30, 40, 800, 600));
  // Smaller both ways: in the middle.
  EXPECT_EQ(centredBounds(QRectF(0, 0, 800, 600), QSizeF(400, 200)), QRectF(-200, -200, 800, 600));
  // Only narrower: centred across, scrolled along.
  EXPECT_EQ(centredBounds(QRectF(10, 50, 800, 600), QSizeF(400, 1200)), QRectF(-200, 50, 800, 600));
  // No document: nothing moves.
  EXPECT_EQ(centredBounds(QRectF(5, 5, 800, 600), QSizeF(0, 0)), QRectF(5, 5, 800, 600));
}

}  // namespace
}  // namespace parlivo::host::screenshot_frame
