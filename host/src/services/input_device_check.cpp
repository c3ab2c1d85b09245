#include "services/input_device_check.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>
#include <string>

namespace parlivo::host {
namespace {

enum class Answer { Pending, Yes, No };

struct Query {
  pa_context* context = nullptr;
  Answer answer = Answer::Pending;
  bool found = false;
};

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
  pa_operation* op = pa_context_get_source_info_by_name(c, info->default_source_name, onSource, q);
  if (!op) {
    q->answer = Answer::No;
    return;
  }
  pa_operation_unref(op);
}

void onState(pa_context* c, void* user) {
  auto* q = static_cast<Query*>(user);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      pa_operation* op = pa_context_get_server_info(c, onServer, q);
      if (!op)
        q->answer = Answer::No;
      else
        pa_operation_unref(op);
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
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

}  // namespace

bool defaultInputDeviceExists(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return false;
  std::unique_ptr<pa_context, ContextDeleter> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Parlivo"));
  if (!context) return false;
  Query query;
  query.context = context.get();
  pa_context_set_state_callback(context.get(), onState, &query);
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  while (query.answer == Answer::Pending) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left)) < 0) break;
    if (pa_mainloop_poll(loop.get()) < 0) break;
    if (pa_mainloop_dispatch(loop.get()) < 0) break;
  }
  pa_context_set_state_callback(context.get(), nullptr, nullptr);
  return query.answer == Answer::Yes;
}

}  // namespace parlivo::host
