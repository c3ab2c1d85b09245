// System-wide hot keys as key grabs on the X root window. Each chord is grabbed four times, with
// and without Caps Lock and Num Lock, so that the lock keys do not hide a press. Presses arrive
// through a native event filter on Qt's X connection; the callback runs on a later turn of the
// GUI thread. Without an X connection every registration fails.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <cstdint>
#include <functional>
#include <vector>

#include "parlivo/platform.h"
#include "platform/key_sequence.h"

struct xcb_connection_t;

namespace parlivo::host {

class X11HotKeys final : public HotKeys, public QAbstractNativeEventFilter {
 public:
  X11HotKeys();
  ~X11HotKeys() override;

  bool registerHotKey(const QString& sequence, std::function<void()> pressed) override;
  void unregisterHotKey(const QString& sequence) override;
  void unregisterAll() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct Grab {
    uint8_t keycode = 0;
    uint16_t modifiers = 0;
    std::function<void()> pressed;
  };
  bool grab(uint8_t keycode, uint16_t modifiers);
  void ungrab(uint8_t keycode, uint16_t modifiers);
  uint16_t lockMasks() const;                      // Caps Lock | Num Lock
  std::vector<uint16_t> lockCombinations() const;  // none, Caps, Num, both
  std::optional<uint8_t> keycodeOf(uint32_t keysym) const;

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  uint16_t numLockMask_ = 0;
  QHash<QString, Grab> grabs_;  // by the sequence text as registered
};

}  // namespace parlivo::host
