/*
 * Fills a table of libpulse function pointers on the first call to get() and hands out that same
 * table afterwards, or null when the library is unusable. Callers reach PulseAudio through the
 * table alone, so a system without libpulse can still run the program.
 */
#include "services/pulse_library.h"

#include "parlivo/log.h"
#include "shared/library_on_first_use.h"

namespace parlivo::host {
namespace {

// Each name must belong to the field beside it: a symbol found by name carries no type to check
// against the field's.
void resolve(on_first_use::Symbols& need, PulseLibrary& lib) {
  need("pa_context_connect", lib.contextConnect);
  need("pa_context_disconnect", lib.contextDisconnect);
  need("pa_context_get_server_info", lib.contextGetServerInfo);
  need("pa_context_get_source_info_by_name", lib.contextGetSourceInfoByName);
  need("pa_context_get_state", lib.contextGetState);
  need("pa_context_new", lib.contextNew);
  need("pa_context_set_state_callback", lib.contextSetStateCallback);
  need("pa_context_unref", lib.contextUnref);
  need("pa_mainloop_dispatch", lib.mainloopDispatch);
  need("pa_mainloop_free", lib.mainloopFree);
  need("pa_mainloop_get_api", lib.mainloopGetApi);
  need("pa_mainloop_new", lib.mainloopNew);
  need("pa_mainloop_poll", lib.mainloopPoll);
  need("pa_mainloop_prepare", lib.mainloopPrepare);
  need("pa_operation_unref", lib.operationUnref);
}

// A library that opened but lacks a function is told apart from one that did not open; success
// logs nothing.
void logFailure(on_first_use::Opened<PulseLibrary>& opened) {
  if (opened.missing)
    logLine(QStringLiteral("[audio] %1 lacks functions of the PulseAudio client interface")
                .arg(QString::fromStdString(opened.file)));
  else if (!opened.ok())
    logLine(QStringLiteral("[audio] cannot open %1: %2")
                .arg(QString::fromStdString(opened.file), QString::fromLocal8Bit(opened.error.c_str())));
}

}  // namespace

const PulseLibrary* PulseLibrary::get() {
  // Deliberately not deleted, so the table is still there for code that runs during static
  // destruction.
  static auto* lib = new on_first_use::Library<PulseLibrary>({"libpulse.so.0"}, resolve, logFailure);
  const auto& opened = lib->get();
  return opened.ok() ? &opened.api : nullptr;
}

}  // namespace parlivo::host
