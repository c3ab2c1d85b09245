// What the settings panel shows of the browser-extension server: whether it listens, how many
// extensions are connected and the pairing text. The live panel hands the panel its server's
// view; tests use a plain one.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace parlivo {

class BridgeLink : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~BridgeLink() override = default;

  // The port the server listens on; none while it has not started.
  virtual std::optional<int> port() const = 0;
  virtual int clients() const = 0;
  // "ws://127.0.0.1:<port>#<token>", or empty while the server is not listening.
  virtual QString pairing() const = 0;

 signals:
  // The server started listening, or an extension connected or left.
  void changed();
};

// A link whose values are set by hand (no server yet, tests).
class StaticBridgeLink final : public BridgeLink {
 public:
  using BridgeLink::BridgeLink;
  std::optional<int> port() const override { return port_; }
  int clients() const override { return clients_; }
  QString pairing() const override { return port_ ? pairing_ : QString(); }
  void set(std::optional<int> port, int clients, QString pairing) {
    port_ = port;
    clients_ = clients;
    pairing_ = std::move(pairing);
    emit changed();
  }

 private:
  std::optional<int> port_;
  int clients_ = 0;
  QString pairing_;
};

}  // namespace parlivo
