// The back-end's base address: ORVELLE_CONFIG_URL when set and not empty, else the deployment's
// address, without trailing "/". Only https is accepted, or plain http to this machine (tests,
// a local back-end); any other address is refused with a diagnostic line and counts as none.
#pragma once

#include <QString>
#include <optional>

namespace parlivo {

std::optional<QString> backendBaseUrl();

}  // namespace parlivo
