// What the live panel pushes to the browser extension, as an interface: the server implements
// it, tests use a recording fake.
#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace parlivo {

// One caption line for the extension.
struct BridgeCaption {
  QString color;  // "#" and six lower-case hexadecimal digits
  QString speaker;
  QString tag;  // "selfSpeaker" or "others"
  QString text;
  QString translation;
  bool isFinal = true;
  bool operator==(const BridgeCaption&) const = default;
};

class ExtensionBridge {
 public:
  virtual ~ExtensionBridge() = default;
  virtual int clients() const = 0;
  // The panel posts the greeting by itself ("bridge-auto-announce").
  virtual bool autoAnnounce() const = 0;
  virtual void updateStatus(bool transcribing, std::optional<QString> title, std::optional<QString> sessionId) = 0;
  virtual void caption(const BridgeCaption& line) = 0;
  virtual void announceNow(bool autoSend) = 0;
};

}  // namespace parlivo
