/*
 * Registration turns the key text into a keysym and modifiers, the keysym into a keycode, and
 * grabs that keycode on the root window once for each lock-key state. grabs_ holds what was
 * grabbed together with its callback; the event filter searches it for each key event, and
 * unregistering uses the stored keycode to release exactly the same grabs. The application object
 * must exist before construction, because the constructor installs the filter on it. Without a
 * connection no filter is installed and grabs_ stays empty.
 */
#include "platform/x11_hot_keys.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>
#include <memory>
#include <vector>

#include "window/x11_window.h"

namespace parlivo::host {
namespace {

// xcb allocates replies, errors and keycode lists with malloc, so they must go back through
// free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The modifiers that tell chords apart: Shift, Control, Mod1 and Mod4. Other state bits, such as
// held mouse buttons, are dropped before comparing.
constexpr uint16_t kChordMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The modifier bit that Num Lock is mapped to (usually Mod2), 0 when it has none.
uint16_t findNumLockMask(xcb_connection_t* c) {
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  if (!symbols) return 0;
  std::unique_ptr<xcb_keycode_t, FreeDeleter> numLock(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
  xcb_key_symbols_free(symbols);
  if (!numLock || *numLock == XCB_NO_SYMBOL) return 0;
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> map(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!map) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  // The reply is a flat table of eight rows, one for each modifier from Shift to Mod5. With 4
  // keycodes in a row, a match at index 17 is in row 4 (Mod2) and gives 1 << 4 = 0x10.
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < perModifier; ++i) {
      if (codes[mod * perModifier + i] == *numLock) return static_cast<uint16_t>(1u << mod);
    }
  }
  return 0;
}

}  // namespace

X11HotKeys::X11HotKeys() : connection_(x11Connection()) {
  if (!connection_) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  numLockMask_ = findNumLockMask(connection_);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotKeys::~X11HotKeys() {
  unregisterAll();
  if (connection_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

uint16_t X11HotKeys::lockMasks() const { return XCB_MOD_MASK_LOCK | numLockMask_; }

std::optional<uint8_t> X11HotKeys::keycodeOf(uint32_t keysym) const {
  // The symbol table is read anew on each call, so a later registration follows the keyboard
  // mapping of that moment. When several keys carry the keysym, the first is taken.
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
  if (!symbols) return std::nullopt;
  std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(symbols, keysym));
  xcb_key_symbols_free(symbols);
  if (!codes || *codes == XCB_NO_SYMBOL) return std::nullopt;
  return *codes;
}

std::vector<uint16_t> X11HotKeys::lockCombinations() const {
  std::vector<uint16_t> combos = {0, XCB_MOD_MASK_LOCK};
  // With Num Lock on 0x10 the list is 0, 0x02, 0x10, 0x12. With no Num Lock modifier the last two
  // would only repeat the first two.
  if (numLockMask_ != 0) {
    combos.push_back(numLockMask_);
    combos.push_back(static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_));
  }
  return combos;
}

bool X11HotKeys::grab(uint8_t keycode, uint16_t modifiers) {
  for (uint16_t lock : lockCombinations()) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers | lock, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Waits for the server's verdict on this grab; an unchecked request would report a conflict
    // only later, as an event.
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection_, cookie));
    if (error) {
      // Taken by another program: leave nothing half-grabbed.
      ungrab(keycode, modifiers);
      return false;
    }
  }
  return true;
}

void X11HotKeys::ungrab(uint8_t keycode, uint16_t modifiers) {
  for (uint16_t lock : lockCombinations()) xcb_ungrab_key(connection_, keycode, root_, modifiers | lock);
  // The ungrab requests wait in xcb's output buffer until it is flushed.
  xcb_flush(connection_);
}

bool X11HotKeys::registerHotKey(const QString& sequence, std::function<void()> pressed) {
  if (!connection_) return false;
  const auto chord = parseKeySequence(sequence);
  if (!chord) return false;
  const auto keycode = keycodeOf(chord->keysym);
  if (!keycode) return false;
  // Registering the same text again swaps the callback and keeps the existing grabs.
  if (auto it = grabs_.find(sequence); it != grabs_.end()) {
    it->pressed = std::move(pressed);
    return true;
  }
  // The server accepts a repeated grab from the same client, so it would not report this clash.
  // With two entries on one chord, unregistering either would release the keys of both.
  for (const Grab& g : std::as_const(grabs_)) {
    if (g.keycode == *keycode && g.modifiers == chord->modifiers) return false;  // the same chord under another text
  }
  if (!grab(*keycode, chord->modifiers)) return false;
  grabs_.insert(sequence, Grab{*keycode, chord->modifiers, std::move(pressed)});
  return true;
}

void X11HotKeys::unregisterHotKey(const QString& sequence) {
  auto it = grabs_.find(sequence);
  if (it == grabs_.end()) return;
  ungrab(it->keycode, it->modifiers);
  grabs_.erase(it);
}

void X11HotKeys::unregisterAll() {
  if (connection_) {
    for (const Grab& g : std::as_const(grabs_)) ungrab(g.keycode, g.modifiers);
  }
  grabs_.clear();
}

bool X11HotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || grabs_.isEmpty()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client with SendEvent; the remaining bits are the
  // event type.
  const uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  if (key->event != root_) return false;
  // Ctrl with Caps Lock and Num Lock on arrives as 0x16 and is reduced to 0x04, the form stored in
  // the grab.
  const uint16_t modifiers = key->state & kChordMask & ~lockMasks();
  for (const Grab& g : std::as_const(grabs_)) {
    if (g.keycode != key->detail || g.modifiers != modifiers) continue;
    if (type == XCB_KEY_PRESS) {
      // Later, so that the callback may register or unregister keys.
      QMetaObject::invokeMethod(QCoreApplication::instance(), g.pressed, Qt::QueuedConnection);
    }
    // The release of a grabbed chord is swallowed too, without a callback, so Qt does not see half
    // a key stroke.
    return true;
  }
  return false;
}

}  // namespace parlivo::host
