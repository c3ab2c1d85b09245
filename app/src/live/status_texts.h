// The texts the live panel shows for the service's status lines.
#pragma once

#include <QString>
#include <optional>

#include "live/phase.h"

namespace parlivo {

// The service error shown on the panel for the transcript's status line, if it is one.
std::optional<QString> serviceErrorText(const std::optional<QString>& status);
// A status line as the user reads it.
QString friendlyStatus(const QString& line);
// The phase a status line of the transcript leads to, if it changes it: `anyLive`, some stream
// is open; `anyConnected`, some open stream's connection is not known to be down.
std::optional<Phase> phaseForStatus(const QString& status, Phase phase, bool anyLive, bool anyConnected);

}  // namespace parlivo
