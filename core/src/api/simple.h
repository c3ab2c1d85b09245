// Start-up entries of the core.
#pragma once

#include <string>

namespace orvelle::api::simple {

// Back-traces for failures (unless ORVELLE_BACKTRACE already decides) and the system log.
// Touches no other state; in particular it does not open the database.
void init_app();

// "Hello, " + name + "!".
std::string greet(std::string name);

}  // namespace orvelle::api::simple
