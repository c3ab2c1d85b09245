// System-wide hot keys on a private X server: a registered chord fires on a key press sent to
// the server, also with Num Lock or Caps Lock on; a chord another program holds is refused.
#include "platform/x11_hot_keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "test_support.h"
#include "x_client.h"

namespace parlivo::host {
namespace {

using parlivo::testing::waitUntil;
using testing::runTool;
using testing::XClient;

bool press(const QString& keys) { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0; }

class X11HotKeysTest : public ::testing::Test {
 protected:
  X11HotKeys keys;
  int presses = 0;
  std::function<void()> count = [this] { ++presses; };
};

TEST_F(X11HotKeysTest, RegisteredChordFiresOnItsKeysOnly) {
  ASSERT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+M"), count));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+m")));
  ASSERT_TRUE(waitUntil([&] { return presses == 1; }));

  // Other chords of the same key do not fire it.
  ASSERT_TRUE(press(QStringLiteral("ctrl+m")));
  ASSERT_TRUE(press(QStringLiteral("ctrl+alt+shift+m")));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+m")));
  ASSERT_TRUE(waitUntil([&] { return presses >= 2; }));
  EXPECT_EQ(presses, 2);
}

TEST_F(X11HotKeysTest, LockKeysDoNotHideAPress) {
  ASSERT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+M"), count));
  ASSERT_TRUE(press(QStringLiteral("Num_Lock")));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+m")));
  ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
  ASSERT_TRUE(press(QStringLiteral("Caps_Lock")));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+m")));
  ASSERT_TRUE(waitUntil([&] { return presses == 2; }));
}

TEST_F(X11HotKeysTest, UnregisteredChordNoLongerFires) {
  ASSERT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+M"), count));
  ASSERT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+S"), count));
  keys.unregisterHotKey(QStringLiteral("Ctrl+Shift+M"));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+m")));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+s")));
  ASSERT_TRUE(waitUntil([&] { return presses == 1; }));

  keys.unregisterAll();
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+s")));
  // A press that still fired would arrive with the next one; there is none.
  ASSERT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+A"), count));
  ASSERT_TRUE(press(QStringLiteral("ctrl+shift+a")));
  ASSERT_TRUE(waitUntil([&] { return presses == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(presses, 2);
}

TEST_F(X11HotKeysTest, ChordHeldByAnotherProgramIsRefused) {
  XClient other;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other.connection());
  xcb_keycode_t* code = xcb_key_symbols_get_keycode(symbols, XK_m);
  ASSERT_NE(code, nullptr);
  xcb_generic_error_t* error =
      xcb_request_check(other.connection(), xcb_grab_key_checked(other.connection(), 1, other.root(),
                                                                 XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, *code,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);
  std::free(code);
  xcb_key_symbols_free(symbols);

  EXPECT_FALSE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+M"), count));
  // Another chord is still free.
  EXPECT_TRUE(keys.registerHotKey(QStringLiteral("Ctrl+Shift+S"), count));
}

TEST_F(X11HotKeysTest, UnknownKeyTextIsRefused) {
  EXPECT_FALSE(keys.registerHotKey(QStringLiteral("Ctrl+Nope"), count));
}

}  // namespace
}  // namespace parlivo::host
