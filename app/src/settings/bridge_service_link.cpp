/*
 * Passes the service's change signal on as the link's own and widens its 16-bit port to int,
 * keeping none as none.
 */
#include "settings/bridge_service_link.h"

namespace parlivo {

BridgeServiceLink::BridgeServiceLink(BridgeService& service, QObject* parent) : BridgeLink(parent), service_(service) {
  connect(&service_, &BridgeService::changed, this, &BridgeLink::changed);
}

std::optional<int> BridgeServiceLink::port() const {
  const std::optional<quint16> p = service_.port();
  return p ? std::optional<int>(*p) : std::nullopt;
}

}  // namespace parlivo
