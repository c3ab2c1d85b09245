// libpulse, opened on the first input device check rather than with the program: it brings
// libsndfile and its codecs with it, and the check runs only when a permission is asked.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace parlivo::host {

struct PulseLibrary {
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_get_server_info) contextGetServerInfo = nullptr;
  decltype(&pa_context_get_source_info_by_name) contextGetSourceInfoByName = nullptr;
  decltype(&pa_context_get_state) contextGetState = nullptr;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_mainloop_dispatch) mainloopDispatch = nullptr;
  decltype(&pa_mainloop_free) mainloopFree = nullptr;
  decltype(&pa_mainloop_get_api) mainloopGetApi = nullptr;
  decltype(&pa_mainloop_new) mainloopNew = nullptr;
  decltype(&pa_mainloop_poll) mainloopPoll = nullptr;
  decltype(&pa_mainloop_prepare) mainloopPrepare = nullptr;
  decltype(&pa_operation_unref) operationUnref = nullptr;

  // The library, loaded once for the process (thread-safe); null, and the reason logged, when
  // it cannot be opened.
  static const PulseLibrary* get();
};

}  // namespace parlivo::host
