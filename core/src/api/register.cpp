/*
 * Builds the function table on first use by running every module's registration once, then serves
 * each call from that same table.
 */
#include "api/register.h"

namespace orvelle::api {

const bridge::Registry& functions() {
  // The static's initialisation runs once even if several threads arrive together.
  static const bridge::Registry* table = [] {
    auto* r = new bridge::Registry();
    register_all(*r);
    return r;
  }();
  return *table;
}

void dispatch(const char* function, const char* args_json, std::function<void(const bridge::Outcome&)> reply,
              std::shared_ptr<bridge::EventSink> sink) {
  bridge::dispatch(functions(), function, args_json, std::move(reply), std::move(sink));
}

void register_all(bridge::Registry& r) {
  register_simple(r);
  register_storage(r);
  register_hotwords(r);
  register_stream(r);
  register_diarize(r);
  register_audio(r);
}

}  // namespace orvelle::api
