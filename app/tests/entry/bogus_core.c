/* A library that looks like the core but was built from another interface. */
#include <stddef.h>

/* Start-up compares this text with the interface it expects; a mismatch makes it refuse the
   library. */
__attribute__((visibility("default"))) const char *orvelle_core_interface_hash(void) { return "another-interface"; }

__attribute__((visibility("default"))) void orvelle_core_call(const char *function, const char *args_json,
                                                              void (*reply)(void *, int, const char *),
                                                              void *reply_user, void (*on_event)(void *, const char *),
                                                              void (*on_end)(void *), void *sink_user) {
  (void)function;
  (void)args_json;
  (void)on_event;
  (void)on_end;
  (void)sink_user;
  /* Replies before returning, so a call that did get through would end at once instead of leaving
     its caller waiting. */
  reply(reply_user, 1, "null");
}
