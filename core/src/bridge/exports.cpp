// The exported C entry points of liborvelle_core.
#include <string>

#include "bridge/registry.h"
#include "orvelle/bridge.h"

using orvelle::bridge::EventSink;
using orvelle::bridge::Outcome;
using orvelle::bridge::Registry;

extern "C" {

ORVELLE_API const char* orvelle_core_interface_hash(void) {
  // Static, because the returned pointer must stay valid after the call. The value is computed
  // once, on first use, so functions registered later would not show in it.
  static const std::string hash = Registry::instance().hash();
  return hash.c_str();
}

ORVELLE_API const char* orvelle_core_interface_description(void) {
  static const std::string text = Registry::instance().description();
  return text.c_str();
}

ORVELLE_API void orvelle_core_call(const char* function, const char* args_json, orvelle_reply_fn reply,
                                   void* reply_user, orvelle_event_fn on_event, orvelle_end_fn on_end,
                                   void* sink_user) {
  std::shared_ptr<EventSink> sink;
  // Either callback alone is enough for a sink, since its destructor still reports the end when no
  // events are wanted.
  if (on_event != nullptr || on_end != nullptr) sink = std::make_shared<EventSink>(on_event, on_end, sink_user);
  orvelle::bridge::dispatch(
      function, args_json,
      [reply, reply_user](const Outcome& out) {
        // The text belongs to the Outcome, so the receiver must copy it to keep it.
        if (reply != nullptr) reply(reply_user, out.ok ? 1 : 0, out.text.c_str());
      },
      std::move(sink));
}

}  // extern "C"
