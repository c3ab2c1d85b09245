#include "api/register.h"

namespace orvelle::api {

void register_all(bridge::Registry& r) {
  register_simple(r);
  register_storage(r);
  register_hotwords(r);
  register_stream(r);
  register_diarize(r);
  register_audio(r);
}

}  // namespace orvelle::api
