// The exported functions' table: every api module adds its bridge functions to it here.
#pragma once

#include <functional>
#include <memory>

#include "bridge/function_table.h"

namespace orvelle::api {

// The table with every module's functions (filled on first use, never destroyed).
const bridge::Registry& functions();

// Runs one call of functions() as the C entry point does (see bridge::dispatch).
void dispatch(const char* function, const char* args_json, std::function<void(const bridge::Outcome&)> reply,
              std::shared_ptr<bridge::EventSink> sink);

void register_all(bridge::Registry& r);

void register_simple(bridge::Registry& r);
void register_storage(bridge::Registry& r);
void register_hotwords(bridge::Registry& r);
void register_stream(bridge::Registry& r);
void register_diarize(bridge::Registry& r);
void register_audio(bridge::Registry& r);

}  // namespace orvelle::api
