// The settings panel's view of the process's browser-extension server.
#pragma once

#include "extension_server/bridge_service.h"
#include "settings/bridge_link.h"

namespace parlivo {

class BridgeServiceLink final : public BridgeLink {
 public:
  explicit BridgeServiceLink(BridgeService& service, QObject* parent = nullptr);

  std::optional<int> port() const override;
  int clients() const override { return service_.clients(); }
  QString pairing() const override { return service_.pairing(); }

 private:
  BridgeService& service_;
};

}  // namespace parlivo
