#include "services/pulse_library.h"

#include <dlfcn.h>

#include <mutex>

#include "parlivo/log.h"
#include "services/library_symbols.h"

namespace parlivo::host {
namespace {

constexpr const char* kFile = "libpulse.so.0";

const PulseLibrary* load() {
  ::dlerror();
  void* handle = ::dlopen(kFile, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    logLine(
        QStringLiteral("[audio] cannot open %1: %2").arg(QLatin1String(kFile), QString::fromLocal8Bit(err ? err : "")));
    return nullptr;
  }
  static PulseLibrary lib;
  const bool ok = resolve(handle, "pa_context_connect", lib.contextConnect) &&
                  resolve(handle, "pa_context_disconnect", lib.contextDisconnect) &&
                  resolve(handle, "pa_context_get_server_info", lib.contextGetServerInfo) &&
                  resolve(handle, "pa_context_get_source_info_by_name", lib.contextGetSourceInfoByName) &&
                  resolve(handle, "pa_context_get_state", lib.contextGetState) &&
                  resolve(handle, "pa_context_new", lib.contextNew) &&
                  resolve(handle, "pa_context_set_state_callback", lib.contextSetStateCallback) &&
                  resolve(handle, "pa_context_unref", lib.contextUnref) &&
                  resolve(handle, "pa_mainloop_dispatch", lib.mainloopDispatch) &&
                  resolve(handle, "pa_mainloop_free", lib.mainloopFree) &&
                  resolve(handle, "pa_mainloop_get_api", lib.mainloopGetApi) &&
                  resolve(handle, "pa_mainloop_new", lib.mainloopNew) &&
                  resolve(handle, "pa_mainloop_poll", lib.mainloopPoll) &&
                  resolve(handle, "pa_mainloop_prepare", lib.mainloopPrepare) &&
                  resolve(handle, "pa_operation_unref", lib.operationUnref);
  if (!ok) {
    logLine(QStringLiteral("[audio] %1 lacks functions of the PulseAudio client interface").arg(QLatin1String(kFile)));
    return nullptr;
  }
  return &lib;
}

}  // namespace

const PulseLibrary* PulseLibrary::get() {
  static std::once_flag once;
  static const PulseLibrary* lib = nullptr;
  std::call_once(once, [] { lib = load(); });
  return lib;
}

}  // namespace parlivo::host
