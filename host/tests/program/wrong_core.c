/* A library with the core's entry points but another interface hash: the interface must refuse
 * it before it calls anything. */
__attribute__((visibility("default"))) const char* orvelle_core_interface_hash(void) { return "0000000000000000"; }

__attribute__((visibility("default"))) void orvelle_core_call(const char* function, const char* args_json,
                                                              void (*reply)(void*, int, const char*), void* reply_user,
                                                              void (*on_event)(void*, const char*),
                                                              void (*on_end)(void*), void* sink_user) {
  (void)function;
  (void)args_json;
  (void)on_event;
  (void)on_end;
  (void)sink_user;
  if (reply) reply(reply_user, 0, "this is not the core");
}
