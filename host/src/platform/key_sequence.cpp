/*
 * Reads a hot-key text from left to right: modifier glyphs at the front are peeled off first, then
 * the rest is split at the plus signs. The last piece must name a key and the pieces before it
 * modifiers, each looked up without regard to case. One unknown piece makes the whole text
 * invalid, so a caller never gets a partly filled chord.
 */
#include "platform/key_sequence.h"

#include <X11/keysym.h>
#include <xcb/xproto.h>

#include <QHash>
#include <QStringList>

namespace parlivo::host {
namespace {

// Several names share one bit, so "cmd" and "ctrl" give the same chord; Alt is Mod1 and Super
// Mod4, as X11 keyboards usually have them.
std::optional<uint16_t> modifierOf(const QString& token) {
  static const QHash<QString, uint16_t> names = {
      {"ctrl", XCB_MOD_MASK_CONTROL},    {"control", XCB_MOD_MASK_CONTROL}, {"cmd", XCB_MOD_MASK_CONTROL},
      {"command", XCB_MOD_MASK_CONTROL}, {"shift", XCB_MOD_MASK_SHIFT},     {"alt", XCB_MOD_MASK_1},
      {"option", XCB_MOD_MASK_1},        {"meta", XCB_MOD_MASK_4},          {"super", XCB_MOD_MASK_4},
      {"win", XCB_MOD_MASK_4},           {u"⌘"_qs, XCB_MOD_MASK_CONTROL},   {u"⌃"_qs, XCB_MOD_MASK_CONTROL},
      {u"⇧"_qs, XCB_MOD_MASK_SHIFT},     {u"⌥"_qs, XCB_MOD_MASK_1},
  };
  auto it = names.constFind(token.toLower());
  if (it == names.constEnd()) return std::nullopt;
  return *it;
}

std::optional<uint32_t> keysymOf(const QString& token) {
  static const QHash<QString, uint32_t> names = {
      {"space", XK_space},    {"esc", XK_Escape},    {"escape", XK_Escape},       {"tab", XK_Tab},
      {"return", XK_Return},  {"enter", XK_Return},  {"backspace", XK_BackSpace}, {"delete", XK_Delete},
      {"del", XK_Delete},     {"insert", XK_Insert}, {"home", XK_Home},           {"end", XK_End},
      {"pageup", XK_Page_Up}, {"pgup", XK_Page_Up},  {"pagedown", XK_Page_Down},  {"pgdown", XK_Page_Down},
      {"left", XK_Left},      {"up", XK_Up},         {"right", XK_Right},         {"down", XK_Down},
      {"plus", XK_plus},      {"minus", XK_minus},
  };
  const QString lower = token.toLower();
  if (auto it = names.constFind(lower); it != names.constEnd()) return *it;
  // Single characters are settled here, so "f" is the letter and does not reach the function-key
  // test. "M" was lowered first and gives 0x6d; a character outside printable ASCII gives none.
  if (lower.size() == 1) {
    const char16_t c = lower.at(0).unicode();
    // Printable ASCII: the key symbol is the character itself.
    if (c > 0x20 && c < 0x7f) return c;
    return std::nullopt;
  }
  if (lower.startsWith('f')) {
    bool ok = false;
    const int n = lower.mid(1).toInt(&ok);
    // The X11 symbols F1 to F35 are consecutive: "f12" gives XK_F1 + 11, while "f0" and "f36" fall
    // through to none.
    if (ok && n >= 1 && n <= 35) return XK_F1 + static_cast<uint32_t>(n - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyChord> parseKeySequence(const QString& text) {
  QString rest = text.trimmed();
  KeyChord chord;
  // Leading glyphs without separators ("⌘⇧M").
  while (rest.size() > 1) {
    // Only the glyphs are one-character names in the table, so "Ctrl+M" stops at "C" and is left
    // whole for the split. "⌘⇧M" loses two glyphs and leaves "M"; the loop keeps the last
    // character for the key.
    const auto mod = modifierOf(rest.left(1));
    if (!mod) break;
    chord.modifiers |= *mod;
    rest = rest.mid(1);
    if (rest.startsWith('+')) rest = rest.mid(1);
  }
  QStringList tokens = rest.split('+');
  // "Ctrl++" names the plus key.
  if (rest.endsWith(QStringLiteral("++"))) {
    // A plain split of "Ctrl++" gives "Ctrl" and two empty pieces, which name no key. Cutting the
    // last two characters leaves "Ctrl", and the plus is put back as the key.
    tokens = rest.left(rest.size() - 2).split('+');
    tokens << QStringLiteral("+");
  }
  if (tokens.isEmpty()) return std::nullopt;
  const QString key = tokens.takeLast().trimmed();
  for (const QString& t : tokens) {
    const auto mod = modifierOf(t.trimmed());
    if (!mod) return std::nullopt;
    chord.modifiers |= *mod;
  }
  const auto sym = keysymOf(key);
  if (!sym) return std::nullopt;
  chord.keysym = *sym;
  return chord;
}

}  // namespace parlivo::host
