// The application's data folder: $XDG_DATA_HOME/Parlivo, default ~/.local/share/Parlivo. It
// holds the database (unless ORVELLE_DB names another), the screenshots, the remote
// configuration cache and downloaded models.
#pragma once

#include <QString>

namespace parlivo {

// The folder's path; empty when neither XDG_DATA_HOME (absolute) nor HOME gives one.
QString appDataDir();

// The application's configuration folder: $XDG_CONFIG_HOME/Parlivo, default ~/.config/Parlivo;
// empty when neither XDG_CONFIG_HOME (absolute) nor HOME gives one.
QString appConfigDir();

}  // namespace parlivo
