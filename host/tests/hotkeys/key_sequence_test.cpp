// Hot-key texts as X11 chords.
#include "platform/key_sequence.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xproto.h>

namespace parlivo::host {
namespace {

// Alt and Super sit on Mod1 and Mod4, the usual X layout.
constexpr uint16_t kCtrl = XCB_MOD_MASK_CONTROL, kShift = XCB_MOD_MASK_SHIFT, kAlt = XCB_MOD_MASK_1,
                   kSuper = XCB_MOD_MASK_4;

// "⌘" and "Cmd" mean Ctrl here, while "Meta" means Super. Letters give the lower-case keysym even
// with Shift, spaces around parts are ignored, and in "Ctrl++" the last plus is the key itself. A
// key alone, such as F12, has modifiers 0.
TEST(KeySequence, TextsAndGlyphsReadAsChords) {
  const std::pair<const char*, KeyChord> cases[] = {
      {"Ctrl+Shift+M", {kCtrl | kShift, XK_m}},
      {"ctrl+shift+m", {kCtrl | kShift, XK_m}},
      {"Shift+Ctrl+S", {kCtrl | kShift, XK_s}},
      {"⌘⇧M", {kCtrl | kShift, XK_m}},
      {"⌘+⇧+S", {kCtrl | kShift, XK_s}},
      {"Cmd+Shift+M", {kCtrl | kShift, XK_m}},
      {"Alt+F4", {kAlt, XK_F4}},
      {"Meta+Space", {kSuper, XK_space}},
      {"Ctrl+Alt+Delete", {kCtrl | kAlt, XK_Delete}},
      {"Ctrl+1", {kCtrl, XK_1}},
      {"Ctrl++", {kCtrl, XK_plus}},
      {"F12", {0, XK_F12}},
      {" Ctrl + Shift + M ", {kCtrl | kShift, XK_m}},
  };
  for (const auto& [text, chord] : cases) {
    const auto parsed = parseKeySequence(QString::fromUtf8(text));
    // Ends the test before an empty optional is dereferenced below.
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->modifiers, chord.modifiers) << text;
    EXPECT_EQ(parsed->keysym, chord.keysym) << text;
  }
}

TEST(KeySequence, TextsWithoutAKnownKeyAreRefused) {
  // Covers an empty text, modifiers without a key, an unknown modifier, a key name of two letters,
  // a function key out of range and a letter outside ASCII.
  for (const char* text : {"", "Ctrl+", "Ctrl+Shift", "Hyper+M", "Ctrl+Shift+Mm", "Ctrl+F99", "Ctrl+é"})
    EXPECT_FALSE(parseKeySequence(QString::fromUtf8(text)).has_value()) << text;
}

}  // namespace
}  // namespace parlivo::host
