/* A stand-in core library built from another interface description: its hash differs, and a
 * call (which must never happen) leaves a marker file named by ORVELLE_FAKE_CORE_MARKER. */
#include <stdio.h>
#include <stdlib.h>

#include "orvelle/bridge.h"

__attribute__((visibility("default"))) const char* orvelle_core_interface_hash(void) { return "0000000000000000"; }

__attribute__((visibility("default"))) void orvelle_core_call(const char* function, const char* args_json,
                                                              orvelle_reply_fn reply, void* reply_user,
                                                              orvelle_event_fn on_event, orvelle_end_fn on_end,
                                                              void* sink_user) {
  (void)args_json;
  (void)on_event;
  (void)sink_user;
  const char* marker = getenv("ORVELLE_FAKE_CORE_MARKER");
  if (marker) {
    FILE* f = fopen(marker, "a");
    if (f) {
      fprintf(f, "%s\n", function);
      fclose(f);
    }
  }
  if (reply) reply(reply_user, 1, "null");
  if (on_end) on_end(sink_user);
}
