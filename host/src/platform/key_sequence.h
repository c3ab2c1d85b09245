// Hot-key texts ("Ctrl+Shift+M") as X11 modifiers and a key symbol. The Mac glyphs read as their
// Linux keys: ⌘ is Ctrl, ⇧ Shift, ⌥ Alt, ⌃ Ctrl ("⌘⇧M" is "Ctrl+Shift+M").
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace parlivo::host {

struct KeyChord {
  uint16_t modifiers = 0;  // X11 modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
  uint32_t keysym = 0;     // X11 key symbol, letters in lower case
  bool operator==(const KeyChord&) const = default;
};

// None when the text names no key or an unknown one.
std::optional<KeyChord> parseKeySequence(const QString& text);

}  // namespace parlivo::host
