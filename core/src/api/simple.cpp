/*
 * Holds the start-up call and a greeting, and registers both.
 */
#include "api/simple.h"

#include <cstdlib>

#include "api/register.h"
#include "common/system_log.h"

namespace orvelle::api::simple {

// setenv changes the environment of the whole process, so call this before other threads read it.
void init_app() {
  ::setenv("ORVELLE_BACKTRACE", "1", /*overwrite=*/0);
  init_system_log();
}

std::string greet(std::string name) { return "Hello, " + name + "!"; }

}  // namespace orvelle::api::simple

namespace orvelle::api {

void register_simple(bridge::Registry& r) {
  r.add("api::simple::init_app", {}, &simple::init_app);
  r.add("api::simple::greet", {"name"}, &simple::greet, bridge::Mode::Inline);
}

}  // namespace orvelle::api
