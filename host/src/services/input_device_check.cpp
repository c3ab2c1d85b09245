/*
 * Runs a private PulseAudio main loop on the calling thread until one Query has an answer or the
 * deadline passes. The answer comes through a chain of callbacks: onState waits for the connection
 * and asks for the server's details, onServer takes the default source's name and looks it up, and
 * onSource settles the answer. A request that cannot be started settles it as No, so the loop does
 * not wait in vain.
 */
#include "services/input_device_check.h"

#include <chrono>
#include <memory>
#include <string>

#include "services/pulse_library.h"

namespace parlivo::host {
namespace {

enum class Answer { Pending, Yes, No };

// Only after PulseLibrary::get() gave the library.
const PulseLibrary& pa() { return *PulseLibrary::get(); }

struct Query {
  pa_context* context = nullptr;
  Answer answer = Answer::Pending;
  bool found = false;
};

// Called once with the source's details and once more with a null info and a positive eol to end
// the list; found carries the first call's result to the second.
void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<Query*>(user);
  if (info) q->found = true;
  if (eol != 0) q->answer = q->found ? Answer::Yes : Answer::No;  // eol < 0: no such source
}

void onServer(pa_context* c, const pa_server_info* info, void* user) {
  auto* q = static_cast<Query*>(user);
  if (!info || !info->default_source_name || !*info->default_source_name) {
    q->answer = Answer::No;
    return;
  }
  pa_operation* op = pa().contextGetSourceInfoByName(c, info->default_source_name, onSource, q);
  if (!op) {
    q->answer = Answer::No;
    return;
  }
  // Drops only this reference to the operation; the request goes on and its callback still runs.
  pa().operationUnref(op);
}

void onState(pa_context* c, void* user) {
  auto* q = static_cast<Query*>(user);
  switch (pa().contextGetState(c)) {
    case PA_CONTEXT_READY: {
      pa_operation* op = pa().contextGetServerInfo(c, onServer, q);
      if (!op)
        q->answer = Answer::No;
      else
        pa().operationUnref(op);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (q->answer == Answer::Pending) q->answer = Answer::No;
      break;
    default:
      break;
  }
}

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa().mainloopFree(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa().contextDisconnect(c);
    pa().contextUnref(c);
  }
};

}  // namespace

bool defaultInputDeviceExists(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Taken before the library is opened, so that loading time counts against the limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!PulseLibrary::get()) return false;  // as without a server
  // Declared before the context, so it is destroyed after it: the context uses this loop's API.
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa().mainloopNew());
  if (!loop) return false;
  std::unique_ptr<pa_context, ContextDeleter> context(pa().contextNew(pa().mainloopGetApi(loop.get()), "Parlivo"));
  if (!context) return false;
  Query query;
  query.context = context.get();
  pa().contextSetStateCallback(context.get(), onState, &query);
  if (pa().contextConnect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  while (query.answer == Answer::Pending) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // Leaves the answer Pending, which counts as false. A negative timeout must not reach prepare,
    // where it means waiting without limit.
    if (left <= 0) break;
    if (pa().mainloopPrepare(loop.get(), static_cast<int>(left)) < 0) break;
    if (pa().mainloopPoll(loop.get()) < 0) break;
    if (pa().mainloopDispatch(loop.get()) < 0) break;
  }
  // Disconnecting reports a state change, and query is destroyed before context, so the callback
  // must be gone by then.
  pa().contextSetStateCallback(context.get(), nullptr, nullptr);
  return query.answer == Answer::Yes;
}

}  // namespace parlivo::host
