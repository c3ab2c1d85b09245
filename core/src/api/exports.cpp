// The exported C entry points of liborvelle_core: the api's table behind the bridge ABI.
#include <string>

#include "api/register.h"
#include "orvelle/bridge.h"

using orvelle::bridge::EventSink;
using orvelle::bridge::Outcome;

extern "C" {

// The text is computed once, on the first call, and the static keeps it until the process exits.
// The returned pointer therefore stays valid between calls, and the caller must not free it.
ORVELLE_API const char* orvelle_core_interface_hash(void) {
  static const std::string hash = orvelle::api::functions().hash();
  return hash.c_str();
}

ORVELLE_API const char* orvelle_core_interface_description(void) {
  static const std::string text = orvelle::api::functions().description();
  return text.c_str();
}

ORVELLE_API void orvelle_core_call(const char* function, const char* args_json, orvelle_reply_fn reply,
                                   void* reply_user, orvelle_event_fn on_event, orvelle_end_fn on_end,
                                   void* sink_user) {
  std::shared_ptr<EventSink> sink;
  // One callback is enough to get a sink. With both null the call runs with an empty sink pointer.
  if (on_event != nullptr || on_end != nullptr) sink = std::make_shared<EventSink>(on_event, on_end, sink_user);
  orvelle::api::dispatch(
      function, args_json,
      [reply, reply_user](const Outcome& out) {
        // The text belongs to the outcome, so a receiver that needs it after the callback returns
        // must copy it.
        if (reply != nullptr) reply(reply_user, out.ok ? 1 : 0, out.text.c_str());
      },
      std::move(sink));
}

}  // extern "C"
