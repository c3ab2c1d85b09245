/*
 * Runs a PulseAudio context on a loop thread and turns its asynchronous answers into blocking
 * calls with a time-out. open() connects, starts the loop and sleeps in wait() until on_state()
 * signals an outcome. finish() builds on the same wait() for single operations. Callbacks record a
 * result and signal; the sleeper then rechecks its own condition.
 */
#include "audio/pulse/pulse_connection.h"

namespace orvelle::audio::pulse {

Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name,
                                                     std::chrono::milliseconds timeout) {
  if (auto api = pulse_api(); !api) return Error("connect to the sound server: " + api.error().message());
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa().threaded_mainloop_new();
  if (c->loop_ == nullptr) return Error("cannot create the PulseAudio main loop");
  c->ctx_ = pa().context_new(pa().threaded_mainloop_get_api(c->loop_), client_name.c_str());
  if (c->ctx_ == nullptr) return Error("cannot create a PulseAudio context");
  pa().context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
  if (pa().context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(std::string("connect to the sound server: ") + pa().strerror(pa().context_errno(c->ctx_)));
  }
  if (pa().threaded_mainloop_start(c->loop_) < 0) return Error("cannot start the PulseAudio main loop");
  // Declared after c, so an error return unlocks before ~Connection locks again and stops the
  // loop.
  Lock lock(*c);
  // A failed context also counts as done, so a refusal reaches the ready() check below and is not
  // reported as a time-out.
  const bool ok = c->wait(
      [&] {
        const auto s = pa().context_get_state(c->ctx_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      timeout);
  if (!ok) return Error("connect to the sound server: timed out");
  if (!c->ready()) return Error("connect to the sound server: " + c->last_error());
  return c;
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  if (ctx_ != nullptr) {
    {
      Lock lock(*this);
      // Cleared first: disconnecting changes the state, and on_state() would report a deliberate
      // close as a lost connection.
      pa().context_set_state_callback(ctx_, nullptr, nullptr);
      pa().context_disconnect(ctx_);
      pa().context_unref(ctx_);
    }
    ctx_ = nullptr;
  }
  // Joins the loop thread, which needs the lock to finish, so the lock must be free by now.
  pa().threaded_mainloop_stop(loop_);
  pa().threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  const auto s = pa().context_get_state(c);
  if (s == PA_CONTEXT_READY) conn->was_ready_ = true;
  if (!PA_CONTEXT_IS_GOOD(s) && conn->was_ready_ && conn->on_lost_) {
    conn->on_lost_(std::string("connection to the sound server lost: ") + pa().strerror(pa().context_errno(c)));
  }
  conn->signal();
}

bool Connection::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  struct Timer {
    Connection* conn;
    bool fired = false;
  } timer{this};
  const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* ev = pa().context_rttime_new(
      ctx_, pa().rtclock_now() + usec,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* t) {
        auto* tm = static_cast<Timer*>(t);
        tm->fired = true;
        tm->conn->signal();
      },
      &timer);
  // Sleeping releases the lock, and an unrelated callback's signal can end the sleep, so the
  // conditions are tested anew each time.
  while (!done() && !timer.fired && PA_CONTEXT_IS_GOOD(pa().context_get_state(ctx_))) {
    pa().threaded_mainloop_wait(loop_);
  }
  // Must go before timer leaves the stack, since the event points to it.
  if (ev != nullptr) pa().threaded_mainloop_get_api(loop_)->time_free(ev);
  return done();
}

bool Connection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
  if (op == nullptr) return false;
  const bool done = wait([&] { return pa().operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  // Cancelling keeps the operation's callback from running later with a pointer into the caller's
  // finished stack frame.
  if (!done) pa().operation_cancel(op);
  const bool ok = done && pa().operation_get_state(op) == PA_OPERATION_DONE;
  pa().operation_unref(op);
  return ok;
}

bool Connection::ready() const { return pa().context_get_state(ctx_) == PA_CONTEXT_READY; }

std::string Connection::last_error() const { return pa().strerror(pa().context_errno(ctx_)); }

}  // namespace orvelle::audio::pulse
