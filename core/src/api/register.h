// Every api module adds its bridge functions to the table here.
#pragma once

#include "bridge/registry.h"

namespace orvelle::api {

void register_all(bridge::Registry& r);

void register_simple(bridge::Registry& r);
void register_storage(bridge::Registry& r);
void register_hotwords(bridge::Registry& r);
void register_stream(bridge::Registry& r);
void register_diarize(bridge::Registry& r);
void register_audio(bridge::Registry& r);

}  // namespace orvelle::api
