// The texts the live panel shows for the service's status lines.
#pragma once

#include <QString>
#include <optional>

namespace parlivo {

// The service error shown on the panel for the transcript's status line, if it is one.
std::optional<QString> serviceErrorText(const std::optional<QString>& status);
// A status line as the user reads it.
QString friendlyStatus(const QString& line);

}  // namespace parlivo
